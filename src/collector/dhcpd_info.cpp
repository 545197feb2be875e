#include "collector/dhcpd_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "collector/bytes.hpp"
#include "collector/lease_arena.hpp"
#include "collector/trim.hpp"

namespace collector {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
// Keep the block buffer's memory between reads only up to this size.
constexpr std::size_t kKeptBlockCapacity = std::size_t{1} << 20;
// A sparse file may claim any size; never reserve more than this many list entries up front.
constexpr std::size_t kMaxReservedLeases = std::size_t{1} << 24;

class FileCloser {
 public:
  explicit FileCloser(int fd) noexcept : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }  // a failure to close changes nothing read
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

DHCPDInfo::DHCPDInfo(std::string file_path) : file_path_(std::move(file_path)), leases_(std::make_shared<LeaseSet>()) {}

DHCPDInfo::~DHCPDInfo() = default;

base::Status DHCPDInfo::Read() {
  if (file_path_.find('\0') != std::string::npos) return std::unexpected(base::SysError("open", file_path_, EINVAL));
  // Non-blocking, so that a FIFO without a writer cannot stall the open; such files are refused below.
  const int fd = ::open(file_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(base::SysError("open", file_path_, errno));
  const FileCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(base::SysError("stat", file_path_, errno));
  mod_time_ = Instant::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  // Let the old records go before the new ones are built. When nothing outside the store holds
  // them, their memory is reused, which spares the page faults of fresh memory on every read.
  auto set = std::make_shared<LeaseSet>();
  if (leases_.use_count() == 1) {
    // Pairs with the release of the last other owner, which may have read the records.
    std::atomic_thread_fence(std::memory_order_acquire);
    for (auto& chunk : leases_->chunks) spare_chunks_.push_back(std::move(chunk));
    set->leases = std::move(leases_->leases);
    set->leases.clear();
  }
  leases_ = std::make_shared<LeaseSet>();
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    // A lease block takes about 300 bytes. Reserving spares regrowing (and copying) the list on
    // big files; reserved room that is never written costs no resident memory.
    set->leases.reserve(std::min(static_cast<std::size_t>(st.st_size / 200), kMaxReservedLeases));
  }
  LeaseArena arena(*set, spare_chunks_);
  base::Status result;
  bool in_block = false;

  const auto take_line = [&](std::string_view raw) -> bool {
    std::string_view line = TrimLeftSpace(raw);
    const bool header = line.size() >= 5 && std::memcmp(line.data(), "lease", 5) == 0;
    if (!header && !in_block) return true;
    line = TrimSpace(line);
    if (header) {
      if (in_block) ParseLease(block_.view(), arena);
      block_.Assign(line);
      in_block = true;
      return true;
    }
    // Record texts are sized in 32 bits.
    if (block_.size() + 1 + line.size() > UINT32_MAX) {
      result = base::Fail("read " + file_path_ + ": lease block too long");
      return false;
    }
    block_.AppendLine(line);
    if (line.size() == 1 && line[0] == '}') {
      ParseLease(block_.view(), arena);
      in_block = false;
    }
    return true;
  };
  const auto too_long = [&] { result = base::Fail("read " + file_path_ + ": line too long"); };

  if (S_ISDIR(st.st_mode)) {
    result = std::unexpected(base::SysError("read", file_path_, EISDIR));
  } else if (!S_ISREG(st.st_mode)) {
    // Pipes, sockets and devices could block a read forever or never end.
    result = base::Fail("read " + file_path_ + ": not a regular file");
  } else {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    char* const buf = buffer_.get();
    std::size_t have = 0;  // bytes of an unfinished line kept at the front of the buffer
    for (;;) {
      const ssize_t got = ::read(fd, buf + have, kBufferSize - have);
      if (got < 0) {
        if (errno == EINTR) continue;
        result = std::unexpected(base::SysError("read", file_path_, errno));
        break;
      }
      if (got == 0) {
        if (have > 0) take_line(std::string_view(buf, have));
        break;
      }
      const char* p = buf;
      const char* const end = buf + have + static_cast<std::size_t>(got);
      bool stop = false;
      for (;;) {
        const char* nl = FindByte(p, end, '\n');
        if (nl == end) break;
        if (static_cast<std::size_t>(nl - p) > kMaxLineBytes) {
          too_long();
          stop = true;
          break;
        }
        if (!take_line(std::string_view(p, static_cast<std::size_t>(nl - p)))) {
          stop = true;
          break;
        }
        p = nl + 1;
      }
      if (stop) break;
      have = static_cast<std::size_t>(end - p);
      if (have > kMaxLineBytes) {
        too_long();
        break;
      }
      std::memmove(buf, p, have);
    }
  }
  if (in_block) ParseLease(block_.view(), arena);
  if (block_.capacity() > kKeptBlockCapacity) block_.Release();
  spare_chunks_.clear();
  leases_ = std::move(set);
  updatePoolStats(Instant::Now());
  return result;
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
  return {c, LeaseList(leases_, std::move(active))};
}

LeaseList DHCPDInfo::GetLeases() const { return LeaseList(leases_, leases_->leases); }

base::Status DHCPDInfo::AddSubnet(std::string_view subnet, std::string_view range_start, std::string_view range_end) {
  return subnets_.Add(subnet, range_start, range_end);
}

}  // namespace collector
