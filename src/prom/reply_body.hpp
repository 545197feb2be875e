// A scrape's body cut into pieces that are encoded, and compressed, apart: on the cores a full
// scrape's read already uses, and, for the families whose samples are kept from gather to gather
// (kept_samples.hpp), once for as long as their samples stay the same.
//
// A kept family's samples are cut where the content says (a sample whose record's place in the
// arena hashes to a mark starts a segment), so a sample that comes or goes changes only the
// segment it falls in, and the segments around it are found again at the next scrape. A coded
// reply looks its segments up in the SegmentCache and compresses only those it does not find;
// the other families, and every family of an identity reply, are cut by size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "prom/coded_piece.hpp"
#include "prom/encode.hpp"
#include "prom/family.hpp"
#include "prom/negotiate.hpp"
#include "prom/output.hpp"

namespace prom {

// How much text a piece cut by size holds, about: large enough that compressing pieces apart
// costs nothing measurable (bench/prom/coding_bench.cpp on a 1,000,000-block file's 50 MB reply:
// gzip level 1 in 256 KiB pieces is 1.173x zlib level 6 of the whole text, against 1.168x as one
// stream), small enough that a few per thread are all a reply holds ahead of the socket.
inline constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

// How much text a kept family's segment holds, about. Every client that comes or goes between two
// scrapes makes its segment compressed again: with N such clients spread over T bytes of text, a
// share of about 1 - e^(-N * kSegmentBytes / T) of the segments. A 1,000,000-block file whose
// 500,000 leases end spread over a day loses some 175 clients in a 30-second scrape interval; at
// 32 KiB (1,500 segments of its 50 MB) that is 11 % of them, where 256 KiB would redo 60 %. The
// price, measured as above: gzip level 1 in 32 KiB pieces is 1.20x zlib level 6 (1.17x in 256
// KiB), zstd level 1 0.96x either way.
inline constexpr std::size_t kSegmentBytes = std::size_t{32} << 10;

// Samples [begin, end) of a family, with its head before them and its tail after them when set.
struct Run {
  std::uint32_t family = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool head = false;
  bool tail = false;
};

// A piece's coded form (for identity: its text), made by whichever thread claims it first.
struct PieceWork {
  // kWritten: a reply's own piece once written, its form let go (made again only by the writer,
  // should the plan be written again).
  enum State : std::uint8_t { kEmpty, kWorking, kDone, kWritten };
  std::atomic<std::uint8_t> state{kEmpty};
  CodedPiece coded;  // read only once state is kDone
};

// A kept family's segment: the records its samples come from, and its coded forms.
struct Segment {
  std::vector<std::uint32_t> refs;  // each sample's record, by its place in the arena
  double value = 0;
  PieceWork work;
};

struct Piece {
  std::vector<Run> runs;
  // Where its coded form goes: a segment shared with the cache and other replies, or the reply's own.
  std::shared_ptr<Segment> work;
  bool cached = false;  // a kept family's segment, whose coded form outlives the reply
};

// Coded segments of the kept families, for one format and coding at a time each; safe to share
// between threads. Remembers the segments of the last coded reply of the two most recently used
// formats and codings. The segments themselves are held by the arena their records lie in (and by
// the replies that write them), so they go the moment the kept samples let their arena go: a full
// read after a rename does not hold the last file's compressed pieces while it builds its own.
class SegmentCache {
 public:
  SegmentCache() = default;
  SegmentCache(const SegmentCache&) = delete;
  SegmentCache& operator=(const SegmentCache&) = delete;

  // The segments of kept family f of g, in order, each as found or new; remembered in place of
  // what was held for f. cuts receives each segment's samples [begin, end).
  // Empty when f is not of the kept kind (no kept arena, or samples of several values).
  // segment_bytes: the text a segment holds, about.
  [[nodiscard]] std::vector<std::shared_ptr<Segment>> Resolve(Format format, Coding coding, const Gathered& g,
                                                              const Family& f, std::vector<Run>& cuts,
                                                              std::size_t segment_bytes = kSegmentBytes);
  // Forgets the families of that format and coding that are not among kept.
  void Keep(Format format, Coding coding, const std::vector<const Family*>& kept);

  // Segments held, and how many of them are coded, over every format and coding.
  struct Counts {
    std::size_t segments = 0;
    std::size_t coded = 0;
    std::size_t coded_bytes = 0;
  };
  [[nodiscard]] Counts counts() const;

 private:
  // What an arena holds for the cache: per format and coding, the last reply's segments.
  struct Held {
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    // Gives the freed pieces' memory back to the system: pieces are small allocations the heap
    // would otherwise keep, a full reply's worth at every rename.
    ~Held();
    std::mutex mu;  // guards slots
    std::vector<std::shared_ptr<Segment>> slots[8];
  };
  struct FamilyEntry {
    std::weak_ptr<const LabelArena> arena;
    std::weak_ptr<Held> held;
    std::vector<std::string> label_names;
    ValueType type = ValueType::kGauge;
    std::size_t mark = 0;  // average samples per segment, a power of two
    std::unordered_map<std::uint32_t, std::weak_ptr<Segment>> by_first;
  };
  static std::size_t Slot(Format format, Coding coding) noexcept;
  // Lets go of what the arena holds for that format and coding.
  static void Release(const FamilyEntry& e, std::size_t slot);
  struct Variant {
    Format format;
    Coding coding;
    std::uint64_t used = 0;
    std::unordered_map<std::string, FamilyEntry> families;
  };
  Variant& Use(Format format, Coding coding);

  mutable std::mutex mu_;  // guards variants_ and uses_; segments' work is claimed by atomics
  std::vector<Variant> variants_;
  std::uint64_t uses_ = 0;
};

// A reply's body, planned: its pieces in order.
struct BodyPlan {
  std::shared_ptr<const Gathered> g;  // null once every piece is made (DetachGather)
  Format format = Format::kText;
  Coding coding = Coding::kIdentity;
  std::size_t piece_bytes = kPieceBytes;
  std::vector<Piece> pieces;
};

// Cuts g's body into pieces of about piece_bytes of text; a coded one (gzip or zstd) cuts its kept
// families into segments of about segment_bytes and looks them up in cache.
[[nodiscard]] BodyPlan PlanBody(std::shared_ptr<const Gathered> g, Format format, Coding coding, SegmentCache* cache,
                                std::size_t piece_bytes = kPieceBytes, std::size_t segment_bytes = kSegmentBytes);

// What writing a body took.
struct WriteStats {
  std::size_t pieces = 0;     // in the plan
  std::size_t made = 0;       // encoded (and compressed) by this reply's threads
  std::size_t made_kept = 0;  // of those, segments of kept families
};

// Encodes (and codes) the pieces and hands the body to sink in order, in pieces of about `chunk`
// bytes; up to `threads` threads (this one among them) work on pieces at once, at most a few
// pieces ahead of the sink. Stops at the first piece the sink refuses.
WriteStats WriteBody(const BodyPlan& plan, CoderPool& coders, unsigned threads, const BodySink& sink,
                     std::size_t chunk);

// For a coded plan whose kept segments are all compressed already (an unchanged file's scrape):
// compresses the reply's own pieces now, when there are at most `most` of them, and lets go of the
// gather, so that a reply waiting on a slow client holds only compressed bytes, not the samples.
// False, changing nothing that matters, when it cannot.
bool DetachGather(BodyPlan& plan, CoderPool& coders, std::size_t most = 4);

// The processors this process may run on, at most 8: the threads a full scrape works with.
[[nodiscard]] unsigned ScrapeThreads() noexcept;

}  // namespace prom
