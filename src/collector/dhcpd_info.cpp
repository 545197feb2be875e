#include "collector/dhcpd_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/unique_fd.hpp"
#include "collector/lease_arena.hpp"

namespace collector {
namespace {

// Whether a file read to its end from offset 0 changed under the read, other than by growing:
// dhcpd only appends to the file it has open (a block cut off at the end is the one being written),
// and rewrites it by renaming a new file over it, which leaves the open one as it was. So the read
// ends no earlier than the size at the open and no later than the size now; and a file that has
// not grown but whose content was written since the open was rewritten in place. The change time
// is no evidence: a rename over the file, a link or a chmod set it without touching the content.
bool ChangedUnderRead(const struct stat& opened, const struct stat& now, std::uint64_t bytes_read) noexcept {
  if (now.st_size < opened.st_size) return true;
  if (bytes_read < static_cast<std::uint64_t>(opened.st_size)) return true;  // shorter for a while
  if (bytes_read > static_cast<std::uint64_t>(now.st_size)) return true;     // cut after the read
  return now.st_size == opened.st_size &&
         (now.st_mtim.tv_sec != opened.st_mtim.tv_sec || now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec);
}

// Numbers the passes that make records, across every store.
std::uint64_t NextPass() noexcept {
  static std::atomic<std::uint64_t> passes{0};
  return passes.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// An open lease file and what fstat said of it; closed when it goes.
class DHCPDInfo::OpenFile {
 public:
  OpenFile(base::UniqueFd fd, const struct stat& st) noexcept : fd_(std::move(fd)), stat_(st) {}

  [[nodiscard]] int fd() const noexcept { return fd_.fd(); }
  [[nodiscard]] const struct stat& stat() const noexcept { return stat_; }

 private:
  base::UniqueFd fd_;  // a failure to close changes nothing read
  struct stat stat_;
};

DHCPDInfo::DHCPDInfo(std::string file_path) : file_path_(std::move(file_path)), leases_(std::make_shared<LeaseSet>()) {}

DHCPDInfo::~DHCPDInfo() = default;

DHCPDInfo::Identity DHCPDInfo::IdentityOf(const struct stat& st) noexcept {
  return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

base::Status DHCPDInfo::Refresh() {
  base::Result<std::unique_ptr<OpenFile>> file = Open();
  if (!file) return std::unexpected(std::move(file.error()));
  const struct stat& st = (*file)->stat();
  if (last_complete_ && IdentityOf(st).Same(*last_complete_)) {
    pool_stats_due_ = Instant::Now();
    return {};
  }
  if (!CanResume(**file)) return ReadAll(std::move(*file));
  bool changed = false;
  base::Status result = ResumeOnce(std::move(*file), changed);
  // What was read mixes two files: from the start, as any read that met a change.
  if (changed) return Read();
  return result;
}

base::Status DHCPDInfo::Read() { return ReadAll(nullptr); }

base::Status DHCPDInfo::ReadAll(std::unique_ptr<OpenFile> opened) {
  bool changed = false;
  base::Status result = ReadOnce(std::move(opened), changed);
  if (changed) {
    // What was read mixes two files. Once more from the start; a file that changes again is
    // reported, never counted from a part of it.
    result = ReadOnce(nullptr, changed);
    if (changed) {
      updatePoolStats(Instant::Now());
      result = base::Fail("read " + file_path_ + ": file changed while reading");
    }
  }
  return result;
}

base::Status DHCPDInfo::ReadOnce(std::unique_ptr<OpenFile> opened, bool& changed) {
  changed = false;
  if (!opened) {
    base::Result<std::unique_ptr<OpenFile>> file = Open();
    if (!file) return std::unexpected(std::move(file.error()));
    opened = std::move(*file);
  }
  const struct stat& st = opened->stat();
  last_complete_.reset();
  resume_.reset();
  mod_time_ = Instant::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (read_hook_) read_hook_(ReadStep::kOpened);
  FlushPoolStats();  // against the records they are due for
  std::shared_ptr<LeaseSet> set = StartRead(st);
  records_pass_ = {NextPass(), records_pass_.number, 0};
  base::Status result;
  std::optional<PartsRead> parts = ReadInParts(opened->fd(), st, *set);
  if (parts) {
    if (read_hook_) {
      read_hook_(ReadStep::kInParts);
      read_hook_(ReadStep::kRead);
    }
    arena_at_ = parts->arena_at;
  } else {
    LeaseArena arena(*set, spare_chunks_);
    blocks_.Begin(arena, addresses_, bindings_, facts_);
    result = ReadBlocks(*opened, 0, *set);
    if (read_hook_) read_hook_(ReadStep::kRead);
    blocks_.End();
    arena_at_ = arena.position();
  }
  addresses_.Seal();
  bindings_.Seal();
  spare_chunks_.clear();
  leases_ = std::move(set);
  if (parts && parts->short_part) {
    changed = true;  // cut under the read, as a short read is
  } else if (result) {
    result = parts ? FinishPass(*opened, parts->end, parts->adds, changed)
                   : FinishPass(*opened, lines_.bytes_read(), blocks_.adds(), changed);
  } else if (RewrittenSinceOpen(*opened)) {
    // A read that failed on what it found (a line too long, say) while the file was cut or
    // rewritten under it read a mix of two files: read again rather than blame the content.
    changed = true;
  }
  // A pass that is read again leaves the statistics alone: keys only it had would keep its figures.
  if (!changed) updatePoolStats(Instant::Now());
  return result;
}

bool DHCPDInfo::CanResume(const OpenFile& file) const {
  const struct stat& st = file.stat();
  if (!resume_ || st.st_dev != resume_->device || st.st_ino != resume_->inode || !S_ISREG(st.st_mode)) return false;
  // Grown: anything else (smaller, or the same size with other times) was written in place.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) <= resume_->end) return false;
  std::array<char, kTailCheckBytes> now;
  const auto at = static_cast<off_t>(resume_->end - resume_->tail_size);
  std::size_t got = 0;
  while (got < resume_->tail_size) {
    const ssize_t n = ::pread(file.fd(), now.data() + got, resume_->tail_size - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return std::memcmp(now.data(), resume_->tail.data(), resume_->tail_size) == 0 &&
         ::lseek(file.fd(), static_cast<off_t>(resume_->from), SEEK_SET) == static_cast<off_t>(resume_->from);
}

base::Status DHCPDInfo::ResumeOnce(std::unique_ptr<OpenFile> file, bool& changed) {
  changed = false;
  const struct stat& st = file->stat();
  const std::unique_ptr<ResumePoint> point = std::move(resume_);
  last_complete_.reset();
  mod_time_ = Instant::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (read_hook_) {
    read_hook_(ReadStep::kOpened);
    read_hook_(ReadStep::kResumed);
  }
  // The records of the lines from `from` on are made again. Dropped ones stay in the arena
  // behind the position, as a list handed out earlier may still show them.
  FlushPoolStats();  // against the records they are due for
  LeaseSet& set = *leases_;
  set.leases.resize(point->records);
  records_pass_ = {NextPass(), records_pass_.number, point->records};
  facts_ = std::move(point->facts);
  facts_.size_bytes = st.st_size;
  bindings_.set_ia_blocks(point->v6.ia_blocks);
  bindings_.set_byte_order(point->v6.byte_order);
  LeaseArena arena(set, spare_chunks_, arena_at_);
  blocks_.Continue(arena, addresses_, bindings_, facts_, point->v6.byte_order_seen);
  base::Status result = ReadBlocks(*file, point->from, set);
  if (read_hook_) read_hook_(ReadStep::kRead);
  blocks_.End();
  arena_at_ = arena.position();
  addresses_.Seal();
  bindings_.Seal();
  if (result) {
    result = FinishPass(*file, point->from + lines_.bytes_read(), blocks_.adds(), changed);
  } else if (RewrittenSinceOpen(*file)) {
    changed = true;  // as in ReadOnce
  }
  if (!changed) updatePoolStats(Instant::Now());
  return result;
}

base::Status DHCPDInfo::FinishPass(const OpenFile& file, std::uint64_t end, std::uint64_t adds, bool& changed) {
  struct stat now {};
  if (::fstat(file.fd(), &now) != 0) return std::unexpected(base::SysError("stat", file_path_, errno));
  changed = ChangedUnderRead(file.stat(), now, end);
  if (changed) return {};
  // Kept as the file was when its end was read: one that grew after that is read on from there.
  if (static_cast<std::uint64_t>(now.st_size) == end) last_complete_ = IdentityOf(now);
  // A last line without a line feed that completed a block gave the table an entry that a read
  // from `from` could not take back: the next growth is read in full.
  if (!whole_lines_.seen || adds != whole_lines_.adds) return {};
  auto point = std::make_unique<ResumePoint>();
  point->device = now.st_dev;
  point->inode = now.st_ino;
  point->end = end;
  point->from = whole_lines_.from;
  point->records = whole_lines_.records;
  point->facts = std::move(whole_lines_.facts);
  point->v6 = whole_lines_.v6;
  point->tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(end, kTailCheckBytes));
  std::size_t got = 0;
  const auto at = static_cast<off_t>(end - point->tail_size);
  while (got < point->tail_size) {
    const ssize_t n = ::pread(file.fd(), point->tail.data() + got, point->tail_size - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};  // no resume point; the next growth is read in full
    got += static_cast<std::size_t>(n);
  }
  resume_ = std::move(point);
  return {};
}

base::Result<std::unique_ptr<DHCPDInfo::OpenFile>> DHCPDInfo::Open() const {
  if (file_path_.find('\0') != std::string::npos) return std::unexpected(base::SysError("open", file_path_, EINVAL));
  // Non-blocking, so that a FIFO without a writer cannot stall the open; such files are refused later.
  base::UniqueFd fd(::open(file_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(base::SysError("open", file_path_, errno));
  struct stat st {};
  if (::fstat(fd.fd(), &st) != 0) return std::unexpected(base::SysError("stat", file_path_, errno));
  return std::make_unique<OpenFile>(std::move(fd), st);
}

std::shared_ptr<LeaseSet> DHCPDInfo::StartRead(const struct stat& st) {
  // Let the old records go before the new ones are built. When nothing outside the store holds
  // them, their memory is reused, which spares the page faults of fresh memory on every read.
  auto set = std::make_shared<LeaseSet>();
  // ThreadSanitizer does not model fences (g++ refuses them under it), so it would take the reuse
  // for a race; its build reads into fresh memory instead.
#if !defined(__SANITIZE_THREAD__)
  if (leases_.use_count() == 1) {
    // Pairs with the release of the last other owner, which may have read the records.
    std::atomic_thread_fence(std::memory_order_acquire);
    for (auto& chunk : leases_->chunks) spare_chunks_.push_back(std::move(chunk));
    set->leases = std::move(leases_->leases);
    set->leases.clear();
  }
#endif
  leases_ = std::make_shared<LeaseSet>();
  // Reserving spares regrowing (and copying) the lists on big files.
  set->leases.reserve(ClearTables(st));
  return set;
}

std::size_t DHCPDInfo::ClearTables(const struct stat& st) {
  const std::size_t expected =
      S_ISREG(st.st_mode) && st.st_size > 0 ? ExpectedBlocks(static_cast<std::uint64_t>(st.st_size)) : 0;
  addresses_.Clear(expected);
  bindings_.Clear();
  facts_ = LeaseFileFacts{};
  facts_.size_bytes = st.st_size;
  return expected;
}

base::Status DHCPDInfo::ReadBlocks(const OpenFile& file, std::uint64_t from, const LeaseSet& set) {
  const struct stat& st = file.stat();
  whole_lines_.seen = false;
  if (S_ISDIR(st.st_mode)) return std::unexpected(base::SysError("read", file_path_, EISDIR));
  // Pipes, sockets and devices could block a read forever or never end.
  if (!S_ISREG(st.st_mode)) return base::Fail("read " + file_path_ + ": not a regular file");
  const LineSplitter::End end = lines_.Split(
      file.fd(), from, [this](std::string_view line) { return blocks_.Line(line, lines_.OffsetOf(line)); },
      [&](std::uint64_t whole_lines_end) {
        whole_lines_ = WholeLinesAt(whole_lines_end, blocks_, set, bindings_, facts_);
      });
  switch (end) {
    case LineSplitter::End::kEndOfFile:
      return {};
    case LineSplitter::End::kStopped:
      return base::Fail("read " + file_path_ + ": lease block too long");
    case LineSplitter::End::kTooLong:
      return base::Fail("read " + file_path_ + ": line too long");
    case LineSplitter::End::kReadError:
      return std::unexpected(base::SysError("read", file_path_, lines_.error()));
  }
  return {};
}

std::size_t DHCPDInfo::ExpectedBlocks(std::uint64_t bytes) noexcept {
  // A sparse file may claim any size; never reserve more than this many list entries up front.
  constexpr std::uint64_t kMaxReserved = std::uint64_t{1} << 24;
  return static_cast<std::size_t>(std::min(bytes / 200, kMaxReserved));
}

DHCPDInfo::WholeLines DHCPDInfo::WholeLinesAt(std::uint64_t whole_lines_end, const BlockReader& blocks,
                                              const LeaseSet& set, const BindingTable& bindings,
                                              const LeaseFileFacts& facts) {
  return WholeLines{true,
                    blocks.ResumeFrom(whole_lines_end),
                    set.leases.size(),
                    blocks.adds(),
                    facts,
                    {bindings.ia_blocks(), bindings.byte_order(), blocks.byte_order_seen()}};
}

bool DHCPDInfo::RewrittenSinceOpen(const OpenFile& file) const {
  struct stat now {};
  if (::fstat(file.fd(), &now) != 0) return false;
  const struct stat& opened = file.stat();
  return now.st_size != opened.st_size || now.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec;
}

LeaseCounts DHCPDInfo::Classify(Instant now) const noexcept {
  LeaseCounts c;
  c.total = static_cast<std::int64_t>(leases_->leases.size());
  for (const Lease* l : leases_->leases) {
    if (l->ExpiredAt(now)) {
      ++c.expired;
    } else {
      ++c.active;
      if (!l->Abandoned()) ++c.valid;
    }
  }
  return c;
}

std::int64_t DHCPDInfo::GetValidLeases() const { return Classify(Instant::Now()).valid; }
std::int64_t DHCPDInfo::GetExpiredLeases() const { return Classify(Instant::Now()).expired; }
std::int64_t DHCPDInfo::GetTotalLeases() const noexcept { return static_cast<std::int64_t>(leases_->leases.size()); }
LeaseList DHCPDInfo::GetActiveLeases() const { return GetActiveLeases(Instant::Now()); }

LeaseList DHCPDInfo::GetActiveLeases(Instant now) const {
  std::vector<const Lease*> active;
  for (const Lease* l : leases_->leases) {
    if (!l->ExpiredAt(now)) active.push_back(l);
  }
  return LeaseList(leases_, std::move(active));
}

LeaseSummary DHCPDInfo::Summarize(Instant now, bool list_active) const {
  if (!list_active) return {Classify(now), LeaseList(), SummarizeAddresses(now), facts_};
  LeaseCounts c;
  std::vector<const Lease*> active;
  // Room for every record: what is never written costs no resident memory, and the list is
  // never copied as it grows.
  active.reserve(leases_->leases.size());
  c.total = static_cast<std::int64_t>(leases_->leases.size());
  for (const Lease* l : leases_->leases) {
    if (l->ExpiredAt(now)) {
      ++c.expired;
    } else {
      active.push_back(l);
      if (!l->Abandoned()) ++c.valid;
    }
  }
  c.active = static_cast<std::int64_t>(active.size());
  return {c, LeaseList(leases_, std::move(active)), SummarizeAddresses(now), facts_};
}

AddressSummary DHCPDInfo::SummarizeAddresses(Instant now) const {
  return collector::SummarizeAddresses(addresses_, pools_, now);
}

LeaseList DHCPDInfo::GetLeases() const { return LeaseList(leases_, leases_->leases); }

base::Status DHCPDInfo::AddSubnet(std::string_view subnet, std::string_view range_start, std::string_view range_end) {
  return subnets_.Add(subnet, range_start, range_end);
}

}  // namespace collector
