// The lease store: the lease file's path, the records of the last read, the file's modification
// time, the subnet table and the per-subnet pool statistics; from the same read, the per-address
// table, the DHCPv6 bindings (a dhcpd -6 file is read by the same pass) and the facts of the file
// (size, server version, failover states, skipped blocks); and the
// address pools counted against the per-address table. No operation takes a lock: the owner
// serialises every use of one store.
#pragma once

#include <sys/types.h>

#include <array>
#include <bit>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "collector/address_summary.hpp"
#include "collector/address_table.hpp"
#include "collector/binding_summary.hpp"
#include "collector/binding_table.hpp"
#include "collector/block_reader.hpp"
#include "collector/instant.hpp"
#include "collector/lease.hpp"
#include "collector/lease_arena.hpp"
#include "collector/lease_file_facts.hpp"
#include "collector/line_splitter.hpp"
#include "collector/pool_table.hpp"
#include "collector/subnet_table.hpp"

struct stat;

namespace collector {

// One subnet key's usage in the last read that had records under it.
struct PoolStats {
  double UsageRatio = 0;              // used / total
  std::int64_t AvailableAddresses = 0;  // records whose end has passed
  std::int64_t TotalAddresses = 0;      // records under the key

  friend bool operator==(const PoolStats&, const PoolStats&) = default;
};

// All counts of one classification pass against one instant.
struct LeaseCounts {
  std::int64_t valid = 0;    // neither expired nor abandoned
  std::int64_t expired = 0;  // end strictly before the instant, abandoned ones included
  std::int64_t active = 0;   // not expired, abandoned ones included
  std::int64_t total = 0;

  friend bool operator==(const LeaseCounts&, const LeaseCounts&) = default;
};

// Everything a scrape publishes from the store, against one instant: the block counts and the
// active records, the per-address and pool figures, and the facts of the file.
struct LeaseSummary {
  LeaseCounts counts;
  LeaseList active;
  AddressSummary addresses;
  LeaseFileFacts file;
};

class DHCPDInfo {
 public:
  // A line may hold this many bytes before its line feed.
  static constexpr std::size_t kMaxLineBytes = LineSplitter::kMaxLineBytes;

  explicit DHCPDInfo(std::string file_path);
  ~DHCPDInfo();
  DHCPDInfo(const DHCPDInfo&) = delete;
  DHCPDInfo& operator=(const DHCPDInfo&) = delete;

  // Re-reads the lease file. A failure to open the file or query its status ("open <path>: <reason>",
  // "stat <path>: <reason>") changes nothing. Any later failure keeps the new modification time, the
  // records completed so far (a block open at that point is parsed with the lines it had), what the
  // per-address table and the file's facts had reached, and refreshes the pool statistics:
  // "read <path>: <reason>", "read <path>: line too long" (more than kMaxLineBytes before a line
  // feed), "read <path>: not a regular file" (pipes, sockets and devices are refused rather than
  // risk blocking), "read <path>: lease block too long" (4 GiB or more). Growth during the read is
  // normal (what came after the end is left for the next read); a file that shrank or was
  // rewritten in place during it is read again from the start, once, and if it changes again
  // the read fails with "read <path>: file changed while reading", keeping the second pass's records.
  [[nodiscard]] base::Status Read();
  // What a scrape calls: looks at the file and reads only what changed since the last read that
  // reached its end without error. The same file (device, inode) with the same size, modification
  // and change times: keeps what that read found and refreshes only the pool statistics against the
  // clock. The same file grown, with the bytes just before that read's end unchanged: reads from
  // the line that opened the block still open at that end (or from the end of its last line with a
  // line feed) and adds what it finds. Anything else: Read. Fails, and leaves what it kept, as
  // Read does; the records, table and facts are those a Read would give, as long as nobody rewrites
  // the part of the file read before without changing its size or times.
  [[nodiscard]] base::Status Refresh();

  // Points of a read at which tests change the file or watch what it does: after the open file's
  // status is taken; then, in a pass that picks up where the last read stopped, kResumed; in a
  // pass from the start that read the file in parts at once, kInParts; and after its last line,
  // before its status is taken again. No hook in the program.
  enum class ReadStep : std::uint8_t { kOpened, kResumed, kInParts, kRead };
  void set_read_hook(std::function<void(ReadStep)> hook) { read_hook_ = std::move(hook); }

  // A read from the start of a DHCPv4 file of at least two parts' bytes is cut at lease blocks into
  // up to max_parts parts of at least min_part_bytes each, read at once on threads of their own
  // and joined in file order: the same records, table and facts, sooner on a machine with several
  // processors. max_parts 0 (the default) takes the processors this process may run on, at most 8.
  // A file whose parts meet a DHCPv6 block, a line too long or any other failure is read again in
  // one pass, which says what went wrong as it always does.
  struct ReadParts {
    std::size_t max_parts = 0;
    std::uint64_t min_part_bytes = std::uint64_t{16} << 20;
  };
  void set_read_parts(ReadParts parts) noexcept { read_parts_ = parts; }

  // Classification against the clock, read once per call.
  [[nodiscard]] std::int64_t GetValidLeases() const;
  [[nodiscard]] std::int64_t GetExpiredLeases() const;
  [[nodiscard]] std::int64_t GetTotalLeases() const noexcept;
  [[nodiscard]] LeaseList GetActiveLeases() const;
  [[nodiscard]] Instant GetModTime() const noexcept { return mod_time_; }

  // Against a given instant: every count in one pass; the active records; the per-address and
  // pool figures; or all of them, which is what a scrape needs.
  [[nodiscard]] LeaseCounts Classify(Instant now) const noexcept;
  [[nodiscard]] LeaseList GetActiveLeases(Instant now) const;
  [[nodiscard]] AddressSummary SummarizeAddresses(Instant now) const;
  // Summarize leaves the active list empty unless list_active is set.
  [[nodiscard]] LeaseSummary Summarize(Instant now, bool list_active = true) const;
  // Every record of the last read, in file order.
  [[nodiscard]] LeaseList GetLeases() const;
  // The same, valid until the next read; the active records of Summarize are among them, in order.
  [[nodiscard]] std::span<const Lease* const> Records() const noexcept { return leases_->leases; }

  // Which pass made the records: every pass that makes records gets a number that no other pass of
  // any store gets, and the first `kept` records of the last pass are those of the pass numbered
  // `previous` (the same records, at the same places). For those who derive something from the
  // records and keep it between scrapes.
  struct RecordsPass {
    std::uint64_t number = 0;  // 0: no pass yet, and no records
    std::uint64_t previous = 0;
    std::size_t kept = 0;
  };
  [[nodiscard]] const RecordsPass& records_pass() const noexcept { return records_pass_; }

  [[nodiscard]] const std::string& FilePath() const noexcept { return file_path_; }
  // Per IPv4 address, the state of its last complete block in the last read.
  [[nodiscard]] const AddressTable& GetAddresses() const noexcept { return addresses_; }
  // Per DHCPv6 IA type and address (or prefix), the state of its last complete entry in the last read.
  [[nodiscard]] const BindingTable& GetBindings() const noexcept { return bindings_; }
  // The DHCPv6 bindings by effective state, and when list_active is set the ones in effect.
  [[nodiscard]] BindingSummary SummarizeBindings(Instant now, bool list_active) const {
    return collector::SummarizeBindings(bindings_, now, list_active);
  }
  // Size, server version, failover states and skipped blocks of the last read.
  [[nodiscard]] const LeaseFileFacts& GetFileFacts() const noexcept { return facts_; }

  // The pools that the per-address figures are counted in; replaces the earlier ones. Built at
  // start-up and again whenever their sources change.
  void SetPools(PoolTable pools) { pools_ = std::make_shared<const PoolTable>(std::move(pools)); }
  [[nodiscard]] const PoolTable& GetPools() const noexcept { return *pools_; }

  // Subnet table. Fails with "invalid CIDR address: <subnet>" and changes nothing when the subnet
  // text is no address/prefix.
  [[nodiscard]] base::Status AddSubnet(std::string_view subnet, std::string_view range_start,
                                       std::string_view range_end);
  [[nodiscard]] std::string GetSubnetForIP(std::string_view ip) const { return subnets_.KeyFor(ip); }
  [[nodiscard]] const SubnetTable::Entries& GetSubnets() const noexcept { return subnets_.entries(); }

  // Pool statistics by subnet key, against the clock as it was at the last read or Refresh (ask
  // again after a Refresh). Keys that no longer occur keep the figures of the last read in which
  // they did.
  [[nodiscard]] const std::map<std::string, PoolStats, std::less<>>& GetPoolStats() const {
    FlushPoolStats();
    return pool_stats_;
  }

 private:
  class OpenFile;

  // The steps of Read. One pass: open the file and query its status; start a new record set
  // (reusing the memory of the last one), per-address table and facts; read the file's lines into
  // blocks, records and the table; query the status again and judge whether the file changed
  // under the pass (changed is then set); seal the table and refresh the statistics.
  // A resumed pass starts from the resume point instead: the records, table and facts as they
  // were there, the file read from its offset.
  [[nodiscard]] base::Status ReadAll(std::unique_ptr<OpenFile> opened);
  [[nodiscard]] base::Status ReadOnce(std::unique_ptr<OpenFile> opened, bool& changed);
  [[nodiscard]] base::Status ResumeOnce(std::unique_ptr<OpenFile> file, bool& changed);
  [[nodiscard]] base::Result<std::unique_ptr<OpenFile>> Open() const;
  [[nodiscard]] std::shared_ptr<LeaseSet> StartRead(const struct stat& st);
  // Empties the per-address and binding tables and the facts for a read from the start of a file
  // with this status; returns the blocks it is expected to hold, for which the table has room.
  std::size_t ClearTables(const struct stat& st);
  // About how many blocks a file of this size holds (a lease block takes about 300 bytes), to
  // reserve room for: reserved room that is never written costs no resident memory.
  [[nodiscard]] static std::size_t ExpectedBlocks(std::uint64_t bytes) noexcept;
  [[nodiscard]] base::Status ReadBlocks(const OpenFile& file, std::uint64_t from, const LeaseSet& set);
  // After the lines of a pass that read without error, up to the offset `end`, with the readers'
  // table entries at `adds`: whether the file changed under the pass, the resume point noted, and
  // the identity kept when it did not.
  [[nodiscard]] base::Status FinishPass(const OpenFile& file, std::uint64_t end, std::uint64_t adds, bool& changed);
  // A read from the start in parts at once (see set_read_parts), into set and the tables and facts,
  // with the resume point of its lines noted. Nothing when the file is not one to cut, or its parts
  // did not all read as they must; set, tables and facts are then as StartRead left them.
  struct PartsRead {
    std::uint64_t end = 0;   // the offset the last part reached
    std::uint64_t adds = 0;  // the last part's table entries
    bool short_part = false;  // a part before the last ended early: the file was cut under the read
    LeaseArena::Position arena_at;
  };
  struct ReadPart;
  [[nodiscard]] std::optional<PartsRead> ReadInParts(int fd, const struct stat& st, LeaseSet& set);
  // After a failed read: whether the file's size or modification time moved since the open.
  [[nodiscard]] bool RewrittenSinceOpen(const OpenFile& file) const;
  [[nodiscard]] bool CanResume(const OpenFile& file) const;
  void updatePoolStats(Instant now) const;
  // A Refresh that keeps the records only notes that the pool statistics are due against the
  // clock; they are worked out when asked for, or before the records change: the same figures,
  // without a pass over every record at each scrape of an unchanged file.
  void FlushPoolStats() const;

  // What fstat said of the file that the last read read in full without error.
  struct Identity {
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified;
    struct timespec changed;
    [[nodiscard]] bool Same(const Identity& o) const noexcept {
      return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
             modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
             changed.tv_nsec == o.changed.tv_nsec;
    }
  };
  [[nodiscard]] static Identity IdentityOf(const struct stat& st) noexcept;

  // The bytes just before a read's end that a later read compares before it picks up there.
  static constexpr std::size_t kTailCheckBytes = 4096;

  // What the binding table holds of the lines before a resume point besides its entries, which
  // only complete blocks add: the IA blocks ended there and the byte order named there.
  struct V6Lines {
    std::int64_t ia_blocks = 0;
    std::endian byte_order = std::endian::native;
    bool byte_order_seen = false;
  };
  // Where a read of the same file, grown since, picks up: noted by a read that reached the end of
  // the file without error. What lies before `from` is the same in a read from the start, as long
  // as those bytes are.
  struct ResumePoint {
    dev_t device;
    ino_t inode;
    std::uint64_t end;      // the offset the read reached
    std::uint64_t from;     // the line to read again from
    std::size_t records;    // records of the lines before `from`
    LeaseFileFacts facts;   // facts of the lines before `from`
    V6Lines v6;             // and what the binding table counted there
    std::size_t tail_size;  // the bytes [end - tail_size, end)
    std::array<char, kTailCheckBytes> tail;
  };
  // Noted while the lines are read, at the end of those with a line feed.
  struct WholeLines {
    bool seen = false;
    std::uint64_t from = 0;
    std::size_t records = 0;
    std::uint64_t adds = 0;
    LeaseFileFacts facts;
    V6Lines v6;
  };
  [[nodiscard]] static WholeLines WholeLinesAt(std::uint64_t whole_lines_end, const BlockReader& blocks,
                                               const LeaseSet& set, const BindingTable& bindings,
                                               const LeaseFileFacts& facts);

  std::string file_path_;
  std::shared_ptr<LeaseSet> leases_;
  mutable std::map<std::string, PoolStats, std::less<>> pool_stats_;
  mutable std::optional<Instant> pool_stats_due_;
  SubnetTable subnets_;
  Instant mod_time_;
  std::optional<Identity> last_complete_;
  RecordsPass records_pass_;
  std::unique_ptr<ResumePoint> resume_;
  WholeLines whole_lines_;
  LeaseArena::Position arena_at_;  // where the last pass left the records' arena
  AddressTable addresses_;
  BindingTable bindings_;
  LeaseFileFacts facts_;
  std::shared_ptr<const PoolTable> pools_ = NoPools();
  // Reused by every read so that reading allocates nothing per line.
  LineSplitter lines_;
  BlockReader blocks_;
  std::vector<std::unique_ptr<char[]>> spare_chunks_;
  std::function<void(ReadStep)> read_hook_;
  ReadParts read_parts_;
};

}  // namespace collector
