// The reader of the lease file: the file and where the last read stopped, in; a result out (the
// snapshot of what it found, and how it read). Holds no records of its own between reads, only
// where it stopped and the memory it reuses. Not for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "collector/block_reader.hpp"
#include "collector/lease_events.hpp"
#include "collector/lease_snapshot.hpp"
#include "collector/line_splitter.hpp"

struct stat;

namespace collector {

struct PartsRead;
struct Reached;
struct StretchInto;

// Points of a read that an observer sees: after the open file's status is taken; then, in a pass
// that picks up where the last read stopped, kResumed; in a pass from the start that read the file
// in parts at once, kInParts; and after its last line, before its status is taken again.
enum class ReadStep : std::uint8_t { kOpened, kResumed, kInParts, kRead };

// Watches the steps of every pass (tests change the file there).
class ReadObserver {
 public:
  virtual ~ReadObserver() = default;
  virtual void Saw(ReadStep step) = 0;
};

// A read from the start of a DHCPv4 file of at least two parts' bytes is cut at lease blocks into
// up to max_parts parts of at least min_part_bytes each, read at once on threads of their own and
// joined in file order: the same records, table and facts, sooner on a machine with several
// processors. max_parts 0 takes the processors this process may run on, at most 8. A file whose
// parts meet a DHCPv6 block, a line too long or any other failure is read again in one pass.
struct ReadParts {
  std::size_t max_parts = 0;
  std::uint64_t min_part_bytes = std::uint64_t{16} << 20;
};

struct ReaderSettings {
  ReadParts parts;
  ReadObserver* observer = nullptr;  // not owned; outlives the reader
};

// Whether a read may pick up where the last one stopped, or reads from the start whatever it finds.
enum class ReadFrom : std::uint8_t { kStart, kWhereItStopped };

// How the read went.
enum class ReadKind : std::uint8_t {
  // The file could not be opened or its status taken: the snapshot is the last one (or, when a
  // pass that met a change could not open the file again, what that pass read).
  kNotOpened,
  kUnchanged,  // the same file as the last read in full: the snapshot is the last one
  kResumed,    // the grown file read on from where the last read stopped
  kInFull,     // read from the start (in parts or in one pass)
};

struct ReadResult {
  base::Status status;
  ReadKind kind = ReadKind::kNotOpened;
  std::shared_ptr<const LeaseSnapshot> snapshot;  // never null
};

class LeaseFileReader {
 public:
  // A line may hold this many bytes before its line feed.
  static constexpr std::size_t kMaxLineBytes = LineSplitter::kMaxLineBytes;

  explicit LeaseFileReader(std::string path, ReaderSettings settings = {});
  ~LeaseFileReader();
  LeaseFileReader(const LeaseFileReader&) = delete;
  LeaseFileReader& operator=(const LeaseFileReader&) = delete;

  [[nodiscard]] const std::string& path() const noexcept { return path_; }

  // Reads the file, given the snapshot of the last read (which the reader builds on when nobody
  // else holds it); before_change sees that snapshot once the file is found to have changed, before
  // anything of it changes. What a failure leaves, and when a read picks up where the last one
  // stopped, is told at DHCPDInfo::Read and DHCPDInfo::Refresh.
  using BeforeChange = std::function<void(const LeaseSnapshot& last)>;
  [[nodiscard]] ReadResult Read(std::shared_ptr<const LeaseSnapshot> last, ReadFrom from,
                                const BeforeChange& before_change = nullptr);

  // The complete blocks of the last pass, in file order (the lease events are told from them).
  [[nodiscard]] const ReadJournal& journal() const noexcept { return journal_; }
  // Forgets them; a journal of a big file's full read is not kept between reads.
  void DropJournal() noexcept;

 private:
  class OpenFile;
  struct Stop;
  // How a pass over the file ended: kChanged, the file changed under it, so it is read again.
  enum class PassEnd : std::uint8_t { kSettled, kChanged, kNotOpened };
  struct Pass {
    base::Status status;
    PassEnd end = PassEnd::kSettled;
  };

  [[nodiscard]] base::Result<std::unique_ptr<OpenFile>> Open() const;
  [[nodiscard]] ReadResult ReadInFull(std::unique_ptr<OpenFile> opened, std::shared_ptr<LeaseSnapshot> into);
  [[nodiscard]] Pass PassFromStart(std::unique_ptr<OpenFile> opened, LeaseSnapshot& into);
  [[nodiscard]] bool CanResume(const OpenFile& file) const;
  [[nodiscard]] Pass PassOn(const OpenFile& file, const Stop& stop, LeaseSnapshot& into);
  // See ReadParts. Nothing when the file is not one to cut, or its parts did not all read as they
  // must; into is then as StartRecords left it.
  [[nodiscard]] std::optional<PartsRead> ReadInParts(int fd, const struct stat& st, LeaseSnapshot& into);
  // After the lines of a pass: whether the file changed under it, and where it stopped.
  [[nodiscard]] Pass EndPass(const OpenFile& file, base::Status read, Reached reached, std::uint64_t pass);
  void StartRecords(const struct stat& st, LeaseSnapshot& into);
  void Seal(LeaseSnapshot& into);
  [[nodiscard]] StretchInto Into(LeaseSnapshot& into);
  [[nodiscard]] base::Status CheckRegular(const struct stat& st) const;
  [[nodiscard]] base::Status StatusOf(LineSplitter::End end) const;
  void Saw(ReadStep step) const {
    if (settings_.observer != nullptr) settings_.observer->Saw(step);
  }

  std::string path_;
  ReaderSettings settings_;
  std::unique_ptr<Stop> stop_;  // where the last read stopped; null: read the next one from the start
  // Reused by every read so that reading allocates nothing per line.
  LineSplitter lines_;
  BlockReader blocks_;
  std::vector<std::unique_ptr<char[]>> spare_chunks_;
  ReadJournal journal_;
};

}  // namespace collector
