#include "prom/reply_body.hpp"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "base/mix.hpp"

namespace prom {

namespace {

bool SameBits(double a, double b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

bool Coded(Coding coding) noexcept { return coding == Coding::kGzip || coding == Coding::kZstd; }

// Average samples per segment for a family whose samples take `per_sample` bytes each: a power
// of two near segment_bytes of text. A family keeps its mark while the ideal stays within a factor
// of two, so that the samples' sizes drifting do not move every cut.
std::size_t MarkFor(double per_sample, std::size_t piece_bytes, std::size_t held) noexcept {
  const double ideal = per_sample > 0 ? static_cast<double>(piece_bytes) / per_sample : 1024.0;
  if (held != 0 && ideal <= 2.0 * static_cast<double>(held) && 2.0 * ideal >= static_cast<double>(held)) return held;
  const auto want = static_cast<std::size_t>(std::clamp(ideal, 16.0, static_cast<double>(std::size_t{1} << 30)));
  return std::bit_floor(want);
}

}  // namespace

SegmentCache::Held::~Held() {
  bool any = false;
  for (auto& slot : slots) {
    any = any || !slot.empty();
    slot.clear();
  }
  if (any) malloc_trim(0);
}

std::size_t SegmentCache::Slot(Format format, Coding coding) noexcept {
  return static_cast<std::size_t>(format) * 2 + (coding == Coding::kZstd ? 1 : 0);
}

void SegmentCache::Release(const FamilyEntry& e, std::size_t slot) {
  if (const auto held = e.held.lock()) {
    std::vector<std::shared_ptr<Segment>> gone;
    {
      const std::lock_guard lock(held->mu);
      gone.swap(held->slots[slot]);
    }
  }
}

SegmentCache::Variant& SegmentCache::Use(Format format, Coding coding) {
  ++uses_;
  for (Variant& v : variants_) {
    if (v.format == format && v.coding == coding) {
      v.used = uses_;
      return v;
    }
  }
  // Two at most: a third drops the least recently used, whose segments stay with the replies that
  // still write them.
  constexpr std::size_t kVariants = 2;
  if (variants_.size() >= kVariants) {
    const auto oldest = std::min_element(variants_.begin(), variants_.end(),
                                         [](const Variant& a, const Variant& b) { return a.used < b.used; });
    for (const auto& [name, e] : oldest->families) Release(e, Slot(oldest->format, oldest->coding));
    variants_.erase(oldest);
  }
  variants_.push_back(Variant{format, coding, uses_, {}});
  return variants_.back();
}

std::vector<std::shared_ptr<Segment>> SegmentCache::Resolve(Format format, Coding coding, const Gathered& g,
                                                            const Family& f, std::vector<Run>& cuts,
                                                            std::size_t segment_bytes) {
  std::vector<std::shared_ptr<Segment>> segments;
  cuts.clear();
  const std::size_t n = f.samples.size();
  if (!f.kept_arena || n == 0) return segments;
  const LabelArena& arena = *f.kept_arena;
  // Places are kept in 32 bits; samples of several values are not the kept kind.
  if (arena.End() > std::numeric_limits<std::uint32_t>::max()) return segments;
  const double value = f.samples[0].value;
  for (const Sample& s : f.samples) {
    if (!SameBits(s.value, value)) return segments;
  }
  const auto family = static_cast<std::uint32_t>(&f - g.families.data());

  const auto held = std::static_pointer_cast<Held>(arena.Attached([] { return std::make_shared<Held>(); }));
  const std::size_t slot = Slot(format, coding);

  const std::lock_guard lock(mu_);
  FamilyEntry& e = Use(format, coding).families[f.name];
  if (e.arena.lock() != f.kept_arena || e.label_names != f.label_names || e.type != f.type) {
    Release(e, slot);
    e = FamilyEntry{};
    e.arena = f.kept_arena;
    e.held = held;
    e.label_names = f.label_names;
    e.type = f.type;
  }
  e.mark = MarkFor(static_cast<double>(EstimateSize(format, f)) / static_cast<double>(n), segment_bytes, e.mark);
  const std::uint64_t mask = e.mark - 1;
  const std::size_t shortest = std::max<std::size_t>(e.mark / 4, 1);
  const std::size_t longest = 4 * e.mark;

  std::unordered_map<std::uint32_t, std::weak_ptr<Segment>> by_first;
  std::vector<std::uint32_t> refs;
  refs.reserve(longest);
  const auto close = [&](std::size_t begin, std::size_t end) {
    std::shared_ptr<Segment> seg;
    if (const auto it = e.by_first.find(refs.front()); it != e.by_first.end()) seg = it->second.lock();
    if (!seg || seg->refs != refs || !SameBits(seg->value, value)) {
      seg = std::make_shared<Segment>();
      seg->refs = refs;
      seg->value = value;
    }
    by_first.emplace(refs.front(), seg);
    segments.push_back(std::move(seg));
    cuts.push_back(Run{family, begin, end, false, false});
    refs.clear();
  };
  std::size_t begin = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Sample& s = f.samples[i];
    const auto pos = static_cast<std::uint32_t>(arena.Position(s.block, s.offset));
    const std::size_t len = i - begin;
    if (len >= longest || (len >= shortest && (base::Mix64(pos) & mask) == 0)) {
      close(begin, i);
      begin = i;
    }
    refs.push_back(pos);
  }
  close(begin, n);
  e.by_first = std::move(by_first);
  {
    const std::lock_guard hold(held->mu);
    held->slots[slot] = segments;
  }
  return segments;
}

void SegmentCache::Keep(Format format, Coding coding, const std::vector<const Family*>& kept) {
  const std::lock_guard lock(mu_);
  for (Variant& v : variants_) {
    if (v.format != format || v.coding != coding) continue;
    std::erase_if(v.families, [&](const auto& entry) {
      if (std::any_of(kept.begin(), kept.end(), [&](const Family* f) { return f->name == entry.first; })) return false;
      Release(entry.second, Slot(format, coding));
      return true;
    });
  }
}

SegmentCache::Counts SegmentCache::counts() const {
  const std::lock_guard lock(mu_);
  Counts c;
  for (const Variant& v : variants_) {
    for (const auto& [name, e] : v.families) {
      for (const auto& [first, weak] : e.by_first) {
        const auto seg = weak.lock();
        if (!seg) continue;
        ++c.segments;
        if (seg->work.state.load(std::memory_order_acquire) == PieceWork::kDone) {
          ++c.coded;
          c.coded_bytes += seg->work.coded.bytes.size();
        }
      }
    }
  }
  return c;
}

BodyPlan PlanBody(std::shared_ptr<const Gathered> g, Format format, Coding coding, SegmentCache* cache,
                  std::size_t piece_bytes, std::size_t segment_bytes) {
  const auto piece = static_cast<double>(std::max<std::size_t>(piece_bytes, 1));
  BodyPlan plan;
  plan.g = std::move(g);
  plan.format = format;
  plan.coding = coding;
  plan.piece_bytes = piece_bytes;
  const Gathered& gathered = *plan.g;
  Piece fresh;
  double fresh_bytes = 0;
  const auto close = [&] {
    if (fresh.runs.empty()) return;
    fresh.work = std::make_shared<Segment>();
    plan.pieces.push_back(std::move(fresh));
    fresh = Piece{};
    fresh_bytes = 0;
  };
  std::vector<const Family*> kept;
  std::vector<Run> cuts;
  for (std::uint32_t fi = 0; fi < gathered.families.size(); ++fi) {
    const Family& f = gathered.families[fi];
    const std::size_t n = f.samples.size();
    if (Coded(coding) && cache != nullptr && f.kept_arena) {
      auto segments = cache->Resolve(format, coding, gathered, f, cuts, segment_bytes);
      if (!segments.empty()) {
        kept.push_back(&f);
        fresh.runs.push_back(Run{fi, 0, 0, true, false});
        close();
        for (std::size_t i = 0; i < segments.size(); ++i) {
          plan.pieces.push_back(Piece{{cuts[i]}, std::move(segments[i]), true});
        }
        fresh.runs.push_back(Run{fi, n, n, false, true});
        continue;
      }
    }
    // By size: runs of about what fills the open piece.
    const double per = n == 0 ? 0 : static_cast<double>(EstimateSize(format, f)) / static_cast<double>(n);
    std::size_t at = 0;
    bool head = true;
    for (;;) {
      const double room = std::max(piece - fresh_bytes, per);
      std::size_t take = per > 0 ? static_cast<std::size_t>(room / per) : n - at;
      take = std::clamp<std::size_t>(take, 1, std::max<std::size_t>(n - at, 1));
      take = std::min(take, n - at);
      fresh.runs.push_back(Run{fi, at, at + take, head, at + take == n});
      fresh_bytes += static_cast<double>(take) * per + (head ? 64.0 + static_cast<double>(f.help.size()) : 0.0);
      head = false;
      at += take;
      if (fresh_bytes >= piece) close();
      if (at == n) break;
    }
  }
  close();
  if (Coded(coding) && cache != nullptr) cache->Keep(format, coding, kept);
  return plan;
}

namespace {

// Encodes a piece's runs into text.
void EncodeRuns(const BodyPlan& plan, const Piece& piece, std::string& text) {
  Output out;
  out.buf.swap(text);
  out.buf.clear();
  out.buf.reserve(plan.piece_bytes + plan.piece_bytes / 2);
  for (const Run& r : piece.runs) {
    const Family& f = plan.g->families[r.family];
    if (r.head) EncodeHead(plan.format, f, out);
    // A plain Output has no sink and never stops, so every sample is written: nothing to act on.
    (void)EncodeSamples(plan.format, *plan.g, f, r.begin, r.end, out);
    if (r.tail) EncodeTail(plan.format, f, out);
  }
  out.buf.swap(text);
}

// What the threads of one reply share.
class Writing {
 public:
  Writing(const BodyPlan& plan, CoderPool& coders, unsigned threads)
      : plan_(plan), coders_(coders), window_(2 * std::max(threads, 1u) + 2) {}

  // Pieces made by this reply's threads, and of those the kept families' segments.
  std::atomic<std::size_t> made_{0};
  std::atomic<std::size_t> made_kept_{0};

  // Makes piece i's form, unless another thread has claimed it; false when it is not done
  // (another thread's, or a failure).
  bool TryMake(std::size_t i, CoderPool::Borrowed& coder, std::string& text, std::uint8_t from = PieceWork::kEmpty) {
    PieceWork& w = plan_.pieces[i].work->work;
    if (!w.state.compare_exchange_strong(from, PieceWork::kWorking, std::memory_order_acq_rel)) return false;
    bool made = false;
    try {
      if (!plan_.g) throw std::bad_alloc();  // let go of: nothing left to encode it from
      EncodeRuns(plan_, plan_.pieces[i], text);
      if (Coded(plan_.coding)) {
        if (!coder) coder = coders_.Acquire(plan_.coding);
        made = coder && coder->Code(text, w.coded);
      } else {
        w.coded.size = text.size();
        w.coded.bytes.swap(text);
        text = TakeSpare();  // a buffer already written to, rather than fresh pages to fault in
        made = true;
      }
    } catch (const std::bad_alloc&) {
      made = false;
    }
    w.state.store(made ? PieceWork::kDone : PieceWork::kEmpty, std::memory_order_release);
    // Waiters of other replies wake to write it, or to make it themselves after a failure.
    w.state.notify_all();
    if (made) {
      made_.fetch_add(1, std::memory_order_relaxed);
      if (plan_.pieces[i].cached) made_kept_.fetch_add(1, std::memory_order_relaxed);
    }
    return made;
  }

  // Buffers of pieces already written, for the next pieces' text; at most as many as may be ahead.
  std::string TakeSpare() {
    const std::lock_guard lock(mu_);
    if (spare_.empty()) return {};
    std::string s = std::move(spare_.back());
    spare_.pop_back();
    return s;
  }
  void GiveSpare(std::string s) {
    s.clear();
    const std::lock_guard lock(mu_);
    if (spare_.size() < window_) spare_.push_back(std::move(s));
  }

  // A helper's loop: pieces in order, each claimed by the first thread to reach it, at most
  // window_ pieces ahead of the sink.
  void Help() {
    CoderPool::Borrowed coder(nullptr, CoderPool::Release{&coders_});
    std::string text;
    for (;;) {
      const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= plan_.pieces.size()) return;
      if (plan_.pieces[i].work->work.state.load(std::memory_order_acquire) != PieceWork::kEmpty) continue;
      {
        std::unique_lock lock(mu_);
        moved_.wait(lock, [&] { return stop_ || i < written_ + window_; });
        if (stop_) return;
        if (i < written_) continue;  // the writer made it meanwhile
      }
      // Not made here (another thread has it, or no memory): the writer makes it when it gets there.
      (void)TryMake(i, coder, text);
    }
  }

  // The writer's loop: each piece in order, made here when no other thread has it.
  void Write(const BodySink& sink, std::size_t chunk) {
    CoderPool::Borrowed coder(nullptr, CoderPool::Release{&coders_});
    std::string text;
    std::string buf;
    buf.reserve(chunk + 4096);
    bool ok = true;
    const auto emit = [&](std::string_view bytes) {
      while (ok && !bytes.empty()) {
        if (buf.empty() && bytes.size() >= chunk) {
          ok = sink(bytes.substr(0, chunk));
          bytes.remove_prefix(chunk);
          continue;
        }
        const std::size_t take = std::min(bytes.size(), chunk - buf.size());
        buf.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (buf.size() >= chunk) {
          ok = sink(buf);
          buf.clear();
        }
      }
    };
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    bool any = false;
    if (plan_.coding == Coding::kGzip) emit(GzipHeader());
    for (std::size_t i = 0; ok && i < plan_.pieces.size(); ++i) {
      const Piece& piece = plan_.pieces[i];
      PieceWork& w = piece.work->work;
      for (;;) {
        const std::uint8_t state = w.state.load(std::memory_order_acquire);
        if (state == PieceWork::kDone) break;
        if (state == PieceWork::kWorking) {
          w.state.wait(PieceWork::kWorking, std::memory_order_acquire);
          continue;
        }
        const std::uint8_t from = state == PieceWork::kWritten ? PieceWork::kWritten : PieceWork::kEmpty;
        if (!TryMake(i, coder, text, from) && w.state.load(std::memory_order_acquire) == from) {
          ok = false;  // no memory for it: the reply ends here, cut short
          break;
        }
      }
      if (!ok) break;
      if (w.coded.size != 0) {
        emit(w.coded.bytes);
        any = true;
        if (plan_.coding == Coding::kGzip) crc = CombineCrc(crc, w.coded.crc, w.coded.size);
        size += w.coded.size;
      }
      if (!piece.cached) {
        // The reply's own: not needed once written; its buffer serves the next piece.
        GiveSpare(std::move(w.coded.bytes));
        w.coded.bytes = std::string();
        w.state.store(PieceWork::kWritten, std::memory_order_relaxed);
      }
      {
        const std::lock_guard lock(mu_);
        written_ = i + 1;
      }
      moved_.notify_all();
    }
    if (ok && plan_.coding == Coding::kGzip) emit(GzipEnd(crc, size));
    if (ok && plan_.coding == Coding::kZstd && !any) emit(EmptyZstdFrame());
    if (ok && !buf.empty()) ok = sink(buf);
    {
      const std::lock_guard lock(mu_);
      stop_ = true;
    }
    moved_.notify_all();
  }

 private:
  const BodyPlan& plan_;
  CoderPool& coders_;
  const std::size_t window_;
  std::atomic<std::size_t> next_{0};
  std::mutex mu_;  // guards written_ and stop_, which helpers wait on, and spare_
  std::condition_variable moved_;
  std::size_t written_ = 0;
  bool stop_ = false;
  std::vector<std::string> spare_;
};

}  // namespace

bool DetachGather(BodyPlan& plan, CoderPool& coders, std::size_t most) {
  if (!Coded(plan.coding) || !plan.g) return false;
  std::size_t own = 0;
  for (const Piece& p : plan.pieces) {
    if (!p.cached) {
      ++own;
    } else if (p.work->work.state.load(std::memory_order_acquire) != PieceWork::kDone) {
      return false;
    }
  }
  if (own > most) return false;
  Writing writing(plan, coders, 1);
  CoderPool::Borrowed coder(nullptr, CoderPool::Release{&coders});
  std::string text;
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    if (!plan.pieces[i].cached && !writing.TryMake(i, coder, text)) return false;
  }
  plan.g.reset();
  return true;
}

WriteStats WriteBody(const BodyPlan& plan, CoderPool& coders, unsigned threads, const BodySink& sink,
                     std::size_t chunk) {
  std::size_t todo = 0;
  for (const Piece& p : plan.pieces) todo += p.work->work.state.load(std::memory_order_acquire) == PieceWork::kEmpty;
  Writing writing(plan, coders, threads);
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min<std::size_t>(threads > 0 ? threads - 1 : 0, todo > 1 ? todo - 1 : 0);
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      helpers.emplace_back([&writing] { writing.Help(); });
    } catch (...) {
      break;  // no thread to be had: fewer do the work
    }
  }
  writing.Write(sink, chunk);
  for (std::thread& t : helpers) t.join();
  return WriteStats{plan.pieces.size(), writing.made_.load(), writing.made_kept_.load()};
}

unsigned ScrapeThreads() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned n = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::max(std::thread::hardware_concurrency(), 1u);
  return std::min(n, 8u);
}

}  // namespace prom
