#include "collector/lease_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/read_at.hpp"
#include "base/unique_fd.hpp"
#include "collector/read_stretch.hpp"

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

// Numbers the passes that make records, across every reader.
std::uint64_t NextPass() noexcept {
  static std::atomic<std::uint64_t> passes{0};
  return passes.fetch_add(1, std::memory_order_relaxed) + 1;
}

// What fstat said of the file that a read read in full without error.
struct Identity {
  dev_t device;
  ino_t inode;
  off_t size;
  struct timespec modified;
  struct timespec changed;

  static Identity Of(const struct stat& st) noexcept {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
  [[nodiscard]] bool Same(const Identity& o) const noexcept {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

// The bytes just before a read's end that a later read compares before it picks up there.
constexpr std::size_t kTailCheckBytes = 4096;

// Reads exactly size bytes at offset; false when the file ends before or the read fails.
bool ReadExactlyAt(int fd, char* to, std::size_t size, off_t at) noexcept {
  return base::ReadAt(fd, static_cast<std::uint64_t>(at), {to, size}) == static_cast<ssize_t>(size);
}

// The snapshot to build on: the last one when nobody else holds it (it was made here, not const),
// otherwise none.
std::shared_ptr<LeaseSnapshot> TakeBack(std::shared_ptr<const LeaseSnapshot> last) noexcept {
  if (!last || last.use_count() != 1) return nullptr;
#if !defined(__SANITIZE_THREAD__)
  // Pairs with the release of the last other owner, which may have read it.
  std::atomic_thread_fence(std::memory_order_acquire);
#endif
  return std::const_pointer_cast<LeaseSnapshot>(std::move(last));
}

}  // namespace

// Where the last read stopped: noted by a read that reached the end of the file without error.
struct LeaseFileReader::Stop {
  std::uint64_t pass = 0;            // the pass whose snapshot this is the stop of
  std::optional<Identity> complete;  // the file as it was when that read reached its end
  // Where a read of the same file, grown since, picks up. What lies before `from` is the same in
  // a read from the start, as long as those bytes are.
  bool resumable = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t end = 0;          // the offset the read reached
  WholeLines before;              // the line to read again from, and what the lines before it gave
  LeaseArena::Position arena_at;  // where the records' arena stopped
  std::size_t tail_size = 0;      // the bytes [end - tail_size, end)
  std::array<char, kTailCheckBytes> tail;
};

// An open lease file and what fstat said of it; closed when it goes.
class LeaseFileReader::OpenFile {
 public:
  OpenFile(base::UniqueFd fd, const struct stat& st) noexcept : fd_(std::move(fd)), stat_(st) {}

  [[nodiscard]] int fd() const noexcept { return fd_.fd(); }
  [[nodiscard]] const struct stat& stat() const noexcept { return stat_; }

  // After a failed read: whether the file's size or modification time moved since the open.
  [[nodiscard]] bool RewrittenSinceOpen() const noexcept {
    struct stat now {};
    if (::fstat(fd(), &now) != 0) return false;
    return now.st_size != stat_.st_size || now.st_mtim.tv_sec != stat_.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != stat_.st_mtim.tv_nsec;
  }

 private:
  base::UniqueFd fd_;  // a failure to close changes nothing read
  struct stat stat_;
};

LeaseFileReader::LeaseFileReader(std::string path, ReaderSettings settings)
    : path_(std::move(path)), settings_(settings) {
  blocks_.set_journal(&journal_);
}

void LeaseFileReader::DropJournal() noexcept {
  journal_.Clear();
  constexpr std::size_t kKeptEntries = std::size_t{1} << 16;
  if (journal_.v4.capacity() > kKeptEntries) journal_.v4 = {};
  if (journal_.v6.capacity() > kKeptEntries) journal_.v6 = {};
  journal_.v4_parts = {};
}

LeaseFileReader::~LeaseFileReader() = default;

ReadResult LeaseFileReader::Read(std::shared_ptr<const LeaseSnapshot> last, ReadFrom from,
                                 const BeforeChange& before_change) {
  base::Result<std::unique_ptr<OpenFile>> file = Open();
  if (!file) return {std::unexpected(std::move(file.error())), ReadKind::kNotOpened, std::move(last)};
  const bool on_from_stop = from == ReadFrom::kWhereItStopped && last && stop_ && stop_->pass == last->pass.number;
  if (on_from_stop && stop_->complete && Identity::Of((*file)->stat()).Same(*stop_->complete)) {
    return {{}, ReadKind::kUnchanged, std::move(last)};
  }
  if (before_change && last) before_change(*last);
  std::shared_ptr<LeaseSnapshot> own = TakeBack(std::move(last));
  if (own && on_from_stop && CanResume(**file)) {
    const std::unique_ptr<Stop> stop = std::move(stop_);
    Pass pass = PassOn(**file, *stop, *own);
    if (pass.end == PassEnd::kSettled) return {std::move(pass.status), ReadKind::kResumed, std::move(own)};
    // What was read mixes two files: from the start, as any read that met a change.
    *file = nullptr;
  }
  if (!own) own = std::make_shared<LeaseSnapshot>();
  return ReadInFull(std::move(*file), std::move(own));
}

ReadResult LeaseFileReader::ReadInFull(std::unique_ptr<OpenFile> opened, std::shared_ptr<LeaseSnapshot> into) {
  Pass pass = PassFromStart(std::move(opened), *into);
  if (pass.end == PassEnd::kChanged) {
    // What was read mixes two files. Once more from the start; a file that changes again is
    // reported, never counted from a part of it.
    pass = PassFromStart(nullptr, *into);
    if (pass.end == PassEnd::kChanged) pass.status = base::Fail("read " + path_ + ": file changed while reading");
  }
  const ReadKind kind = pass.end == PassEnd::kNotOpened ? ReadKind::kNotOpened : ReadKind::kInFull;
  return {std::move(pass.status), kind, std::move(into)};
}

LeaseFileReader::Pass LeaseFileReader::PassFromStart(std::unique_ptr<OpenFile> opened, LeaseSnapshot& into) {
  if (!opened) {
    base::Result<std::unique_ptr<OpenFile>> file = Open();
    if (!file) return {std::unexpected(std::move(file.error())), PassEnd::kNotOpened};
    opened = std::move(*file);
  }
  const struct stat& st = opened->stat();
  stop_.reset();
  into.mod_time = Instant::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  Saw(ReadStep::kOpened);
  StartRecords(st, into);
  into.pass = {NextPass(), into.pass.number, 0};
  base::Status result;
  Reached reached;
  if (std::optional<PartsRead> parts = ReadInParts(opened->fd(), st, into)) {
    Saw(ReadStep::kInParts);
    Saw(ReadStep::kRead);
    if (parts->short_part) {
      // Cut under the read, as a short read is.
      Seal(into);
      return {{}, PassEnd::kChanged};
    }
    reached = std::move(parts->reached);
  } else {
    result = CheckRegular(st);
    if (result) {
      const StretchRead read = ReadStretch(opened->fd(), Stretch{}, Into(into), lines_, blocks_);
      result = StatusOf(read.end);
      reached = {lines_.bytes_read(), blocks_.adds(), read.whole_lines, read.arena_at};
    }
    Saw(ReadStep::kRead);
  }
  Seal(into);
  return EndPass(*opened, std::move(result), std::move(reached), into.pass.number);
}

bool LeaseFileReader::CanResume(const OpenFile& file) const {
  const struct stat& st = file.stat();
  if (!stop_->resumable || st.st_dev != stop_->device || st.st_ino != stop_->inode || !S_ISREG(st.st_mode)) {
    return false;
  }
  // Grown: anything else (smaller, or the same size with other times) was written in place.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) <= stop_->end) return false;
  std::array<char, kTailCheckBytes> now;
  return ReadExactlyAt(file.fd(), now.data(), stop_->tail_size, static_cast<off_t>(stop_->end - stop_->tail_size)) &&
         std::memcmp(now.data(), stop_->tail.data(), stop_->tail_size) == 0;
}

LeaseFileReader::Pass LeaseFileReader::PassOn(const OpenFile& file, const Stop& stop, LeaseSnapshot& into) {
  const struct stat& st = file.stat();
  into.mod_time = Instant::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  Saw(ReadStep::kOpened);
  Saw(ReadStep::kResumed);
  // The records of the lines from `from` on are made again. Dropped ones stay in the arena
  // behind the position, as a list handed out earlier may still show them.
  into.records->leases.resize(stop.before.records);
  into.pass = {NextPass(), into.pass.number, stop.before.records};
  journal_.Clear();
  into.facts = stop.before.facts;
  into.facts.size_bytes = st.st_size;
  into.bindings.set_ia_blocks(stop.before.v6.ia_blocks);
  into.bindings.set_byte_order(stop.before.v6.byte_order);
  Stretch stretch;
  stretch.from = stop.before.from;
  stretch.go_on = Stretch::GoOn{stop.arena_at, stop.before.v6.byte_order_seen};
  const StretchRead read = ReadStretch(file.fd(), stretch, Into(into), lines_, blocks_);
  Saw(ReadStep::kRead);
  Seal(into);
  return EndPass(file, StatusOf(read.end),
                 {stop.before.from + lines_.bytes_read(), blocks_.adds(), read.whole_lines, read.arena_at},
                 into.pass.number);
}

LeaseFileReader::Pass LeaseFileReader::EndPass(const OpenFile& file, base::Status read, Reached reached,
                                               std::uint64_t pass) {
  if (!read) {
    // A read that failed on what it found (a line too long, say) while the file was cut or
    // rewritten under it read a mix of two files: read again rather than blame the content.
    return {std::move(read), file.RewrittenSinceOpen() ? PassEnd::kChanged : PassEnd::kSettled};
  }
  struct stat now {};
  if (::fstat(file.fd(), &now) != 0) return {std::unexpected(base::SysError("stat", path_, errno)), PassEnd::kSettled};
  if (ChangedUnderRead(file.stat(), now, reached.end)) return {{}, PassEnd::kChanged};
  auto stop = std::make_unique<Stop>();
  stop->pass = pass;
  // Kept as the file was when its end was read: one that grew after that is read on from there.
  if (static_cast<std::uint64_t>(now.st_size) == reached.end) stop->complete = Identity::Of(now);
  // A last line without a line feed that completed a block gave the table an entry that a read
  // from `from` could not take back: the next growth is read in full.
  if (reached.whole_lines.seen && reached.adds == reached.whole_lines.adds) {
    stop->device = now.st_dev;
    stop->inode = now.st_ino;
    stop->end = reached.end;
    stop->before = std::move(reached.whole_lines);
    stop->arena_at = reached.arena_at;
    stop->tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(reached.end, kTailCheckBytes));
    // Without the tail, no resume point: the next growth is read in full.
    stop->resumable =
        ReadExactlyAt(file.fd(), stop->tail.data(), stop->tail_size, static_cast<off_t>(reached.end - stop->tail_size));
  }
  stop_ = std::move(stop);
  return {};
}

base::Result<std::unique_ptr<LeaseFileReader::OpenFile>> LeaseFileReader::Open() const {
  if (path_.find('\0') != std::string::npos) return std::unexpected(base::SysError("open", path_, EINVAL));
  // Non-blocking, so that a FIFO without a writer cannot stall the open; such files are refused later.
  base::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(base::SysError("open", path_, errno));
  struct stat st {};
  if (::fstat(fd.fd(), &st) != 0) return std::unexpected(base::SysError("stat", path_, errno));
  return std::make_unique<OpenFile>(std::move(fd), st);
}

void LeaseFileReader::StartRecords(const struct stat& st, LeaseSnapshot& into) {
  // Let the old records go before the new ones are built. When nothing outside holds them, their
  // memory is reused, which spares the page faults of fresh memory on every read.
  auto set = std::make_shared<LeaseSet>();
  // ThreadSanitizer does not model fences (g++ refuses them under it), so it would take the reuse
  // for a race; its build reads into fresh memory instead.
#if !defined(__SANITIZE_THREAD__)
  if (into.records.use_count() == 1) {
    // Pairs with the release of the last other owner, which may have read the records.
    std::atomic_thread_fence(std::memory_order_acquire);
    for (auto& chunk : into.records->chunks) spare_chunks_.push_back(std::move(chunk));
    set->leases = std::move(into.records->leases);
    set->leases.clear();
  }
#endif
  into.records = std::move(set);
  // Reserving spares regrowing (and copying) the lists on big files; the journal too, which notes
  // a block for each record.
  const std::size_t expected = ClearTables(into.addresses, into.bindings, into.facts, S_ISREG(st.st_mode), st.st_size);
  into.records->leases.reserve(expected);
  journal_.Clear();
  journal_.v4.reserve(expected);
}

void LeaseFileReader::Seal(LeaseSnapshot& into) {
  into.addresses.Seal();
  into.bindings.Seal();
  spare_chunks_.clear();
}

StretchInto LeaseFileReader::Into(LeaseSnapshot& into) {
  return {into.records.get(), &spare_chunks_, &into.addresses, &into.bindings, &into.facts};
}

base::Status LeaseFileReader::CheckRegular(const struct stat& st) const {
  if (S_ISDIR(st.st_mode)) return std::unexpected(base::SysError("read", path_, EISDIR));
  // Pipes, sockets and devices could block a read forever or never end.
  if (!S_ISREG(st.st_mode)) return base::Fail("read " + path_ + ": not a regular file");
  return {};
}

base::Status LeaseFileReader::StatusOf(LineSplitter::End end) const {
  switch (end) {
    case LineSplitter::End::kEndOfFile: return {};
    case LineSplitter::End::kStopped: return base::Fail("read " + path_ + ": lease block too long");
    case LineSplitter::End::kTooLong: return base::Fail("read " + path_ + ": line too long");
    case LineSplitter::End::kReadError: return std::unexpected(base::SysError("read", path_, lines_.error()));
  }
  return {};
}

}  // namespace collector
