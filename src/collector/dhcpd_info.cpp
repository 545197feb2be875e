#include "collector/dhcpd_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/unique_fd.hpp"
#include "collector/lease_arena.hpp"

namespace collector {
namespace {

// A sparse file may claim any size; never reserve more than this many list entries up front.
constexpr std::size_t kMaxReservedLeases = std::size_t{1} << 24;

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
  if (!last_complete_) return Read();
  base::Result<std::unique_ptr<OpenFile>> file = Open();
  if (!file) return std::unexpected(std::move(file.error()));
  if (!IdentityOf((*file)->stat()).Same(*last_complete_)) return Read();
  updatePoolStats(Instant::Now());
  return {};
}

base::Status DHCPDInfo::Read() {
  bool changed = false;
  base::Status result = ReadOnce(changed);
  if (changed) {
    // What was read mixes two files. Once more from the start; a file that changes again is
    // reported, never counted from a part of it.
    result = ReadOnce(changed);
    if (changed) {
      updatePoolStats(Instant::Now());
      result = base::Fail("read " + file_path_ + ": file changed while reading");
    }
  }
  return result;
}

base::Status DHCPDInfo::ReadOnce(bool& changed) {
  changed = false;
  base::Result<std::unique_ptr<OpenFile>> file = Open();
  if (!file) return std::unexpected(std::move(file.error()));
  const struct stat& st = (*file)->stat();
  last_complete_.reset();
  mod_time_ = Instant::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (read_hook_) read_hook_(ReadStep::kOpened);
  std::shared_ptr<LeaseSet> set = StartRead(st);
  LeaseArena arena(*set, spare_chunks_);
  blocks_.Begin(arena, addresses_, bindings_, facts_);
  base::Status result = ReadBlocks(**file);
  if (read_hook_) read_hook_(ReadStep::kRead);
  if (result) {
    base::Result<bool> moved = ChangedSinceOpen(**file);
    if (moved) {
      changed = *moved;
    } else {
      result = std::unexpected(std::move(moved.error()));
    }
  } else if (RewrittenSinceOpen(**file)) {
    // A read that failed on what it found (a line too long, say) while the file was cut or
    // rewritten under it read a mix of two files: read again rather than blame the content.
    changed = true;
  }
  blocks_.End();
  addresses_.Seal();
  bindings_.Seal();
  spare_chunks_.clear();
  leases_ = std::move(set);
  // A pass that is read again leaves the statistics alone (keys only it had would keep its
  // figures) and is no complete read of any file.
  if (!changed) {
    updatePoolStats(Instant::Now());
    if (result) last_complete_ = IdentityOf(st);
  }
  return result;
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
  // A lease block takes about 300 bytes. Reserving spares regrowing (and copying) the lists on
  // big files; reserved room that is never written costs no resident memory.
  const std::size_t expected =
      S_ISREG(st.st_mode) && st.st_size > 0 ? std::min(static_cast<std::size_t>(st.st_size / 200), kMaxReservedLeases) : 0;
  set->leases.reserve(expected);
  addresses_.Clear(expected);
  bindings_.Clear();
  facts_ = LeaseFileFacts{};
  facts_.size_bytes = st.st_size;
  return set;
}

base::Status DHCPDInfo::ReadBlocks(const OpenFile& file) {
  const struct stat& st = file.stat();
  if (S_ISDIR(st.st_mode)) return std::unexpected(base::SysError("read", file_path_, EISDIR));
  // Pipes, sockets and devices could block a read forever or never end.
  if (!S_ISREG(st.st_mode)) return base::Fail("read " + file_path_ + ": not a regular file");
  switch (lines_.Split(file.fd(), [this](std::string_view line) { return blocks_.Line(line); })) {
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

bool DHCPDInfo::RewrittenSinceOpen(const OpenFile& file) const {
  struct stat now {};
  if (::fstat(file.fd(), &now) != 0) return false;
  const struct stat& opened = file.stat();
  return now.st_size != opened.st_size || now.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec;
}

base::Result<bool> DHCPDInfo::ChangedSinceOpen(const OpenFile& file) const {
  struct stat now {};
  if (::fstat(file.fd(), &now) != 0) return std::unexpected(base::SysError("stat", file_path_, errno));
  return ChangedUnderRead(file.stat(), now, lines_.bytes_read());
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

LeaseSummary DHCPDInfo::Summarize(Instant now) const {
  LeaseCounts c;
  std::vector<const Lease*> active;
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
