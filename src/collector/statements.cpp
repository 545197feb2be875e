#include "collector/statements.hpp"

#include "collector/bytes.hpp"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace collector {
namespace {

// Every pattern's fixed text has an anchor byte at a fixed offset: the first blank, or for
// "abandoned;" its semicolon, preceded by a word of four or more bytes. A match at i therefore has
// its anchor at i + offset with the word's last four bytes before it. The scan visits the anchor
// bytes of the block text in order and checks those four bytes against a small perfect-hash table,
// so it tries each pattern only where its anchor sits, in increasing order of position, which
// keeps every pattern's match the leftmost one.
enum Id : std::uint8_t { kNoId, kLease, kStarts, kEnds, kClient, kHardware, kAbandoned, kBinding, kVendor, kRewind };

struct Anchor {
  Id id;
  char tail[5];         // the four bytes before the anchor
  char anchor;          // ' ' or ';'
  std::uint8_t offset;  // of the anchor from the pattern's start
};

constexpr Anchor kAnchors[] = {
    {kLease, "ease", ' ', 5},   {kStarts, "arts", ' ', 6},   {kEnds, "ends", ' ', 4},
    {kClient, "name", ' ', 15}, {kHardware, "ware", ' ', 8}, {kAbandoned, "oned", ';', 9},
    {kBinding, "ding", ' ', 7}, {kVendor, "fier", ' ', 23},  {kRewind, "wind", ' ', 6},
};

// The last bytes of the anchor words.
constexpr char kWordEnds[] = "esgrd";

constexpr bool IsWordEnd(char c) noexcept {
  for (const char e : std::string_view(kWordEnds)) {
    if (c == e) return true;
  }
  return false;
}

constexpr bool EveryWordEndListed() {
  for (const Anchor& a : kAnchors) {
    if (!IsWordEnd(a.tail[3])) return false;
  }
  return true;
}
static_assert(EveryWordEndListed());

constexpr std::uint32_t Word(const char* p) noexcept {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}

constexpr unsigned kSlotBits = 4;

constexpr unsigned Slot(std::uint32_t word, std::uint32_t k) noexcept { return (word * k) >> (32 - kSlotBits); }

// The first multiplier that spreads the nine words over sixteen slots without collision.
constexpr std::uint32_t FindMultiplier() {
  for (std::uint32_t k = 0x9E3779B1u;; k += 2) {
    unsigned used = 0;
    bool ok = true;
    for (const Anchor& a : kAnchors) {
      const unsigned bit = 1u << Slot(Word(a.tail), k);
      ok = ok && (used & bit) == 0;
      used |= bit;
    }
    if (ok) return k;
  }
}

constexpr std::uint32_t kMultiplier = FindMultiplier();

struct Entry {
  std::uint32_t word = 0;
  Id id = kNoId;
  char anchor = 0;
  std::uint8_t offset = 0;
};

constexpr std::array<Entry, 1u << kSlotBits> MakeTable() {
  std::array<Entry, 1u << kSlotBits> t{};
  for (const Anchor& a : kAnchors) t[Slot(Word(a.tail), kMultiplier)] = {Word(a.tail), a.id, a.anchor, a.offset};
  return t;
}

constexpr auto kTable = MakeTable();

inline std::uint32_t LoadWord(const char* p) noexcept {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
  return w;
}

class Matcher {
 public:
  explicit Matcher(std::string_view text) noexcept : p_(text.data()), n_(text.size()) {}

  Statements Run() noexcept {
    if (n_ < 5) return s_;
    // Anchors are only worth a look when the byte before them can end one of the words.
    std::size_t q = 1;
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i semi = _mm_set1_epi8(';');
    __m128i ends[sizeof kWordEnds - 1];
    for (std::size_t k = 0; k + 1 < sizeof kWordEnds; ++k) ends[k] = _mm_set1_epi8(kWordEnds[k]);
    for (; q + 16 <= n_; q += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + q));
      const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + q - 1));
      __m128i word_end = _mm_cmpeq_epi8(prev, ends[0]);
      for (std::size_t k = 1; k + 1 < sizeof kWordEnds; ++k)
        word_end = _mm_or_si128(word_end, _mm_cmpeq_epi8(prev, ends[k]));
      const __m128i anchor = _mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, semi));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(anchor, word_end)));
      while (mask != 0) {
        At(q + static_cast<std::size_t>(__builtin_ctz(mask)));
        if (pending_ == 0) return s_;
        mask &= mask - 1;
      }
    }
#endif
    for (; q < n_ && pending_ != 0; ++q) {
      if ((p_[q] == ' ' || p_[q] == ';') && IsWordEnd(p_[q - 1])) At(q);
    }
    return s_;
  }

 private:
  // q holds a blank or a semicolon.
  void At(std::size_t q) noexcept {
    if (q < 4) return;
    const std::uint32_t w = LoadWord(p_ + q - 4);
    const Entry& e = kTable[Slot(w, kMultiplier)];
    if (e.word != w || e.anchor != p_[q] || q < e.offset || (pending_ & (1u << e.id)) == 0) return;
    if (Try(e.id, q - e.offset)) pending_ &= ~(1u << e.id);
  }

  template <std::size_t N>
  bool Has(std::size_t i, const char (&lit)[N]) const noexcept {
    return n_ - i >= N - 1 && std::memcmp(p_ + i, lit, N - 1) == 0;
  }

  // Whether position i lies inside a double-quoted value (backslash escapes the next byte).
  bool InsideQuotes(std::size_t i) const noexcept {
    bool inside = false;
    for (std::size_t k = 0; k < i; ++k) {
      if (p_[k] == '\\') {
        ++k;
      } else if (p_[k] == '"') {
        inside = !inside;
      }
    }
    return inside;
  }

  std::size_t Find(std::size_t from, char c) const noexcept {
    if (from >= n_) return n_;
    return static_cast<std::size_t>(FindByte(p_ + from, p_ + n_, c) - p_);
  }

  // ([^c]+)c from `from`.
  bool CaptureUntil(std::size_t from, char c, std::string_view& out) const noexcept {
    const std::size_t end = Find(from, c);
    if (end == n_ || end == from) return false;
    out = std::string_view(p_ + from, end - from);
    return true;
  }

  // ([^"]+)"; from `from`.
  bool CaptureQuoted(std::size_t from, std::string_view& out) const noexcept {
    const std::size_t end = Find(from, '"');
    if (end == n_ || end == from || end + 1 >= n_ || p_[end + 1] != ';') return false;
    out = std::string_view(p_ + from, end - from);
    return true;
  }

  // After "starts " or "ends ": \d+ ([^;]+); or epoch ([^;]+); or (ends only) never;
  bool TimeAt(std::size_t j, bool allow_never, TimeStatement& out) const noexcept {
    if (j < n_ && p_[j] >= '0' && p_[j] <= '9') {
      std::size_t k = j;
      while (k < n_ && p_[k] >= '0' && p_[k] <= '9') ++k;
      if (k >= n_ || p_[k] != ' ' || !CaptureUntil(k + 1, ';', out.value)) return false;
      out.form = TimeForm::kDate;
      return true;
    }
    if (Has(j, "epoch ")) {
      if (!CaptureUntil(j + 6, ';', out.value)) return false;
      out.form = TimeForm::kEpoch;
      return true;
    }
    if (allow_never && Has(j, "never;")) {
      out.form = TimeForm::kNever;
      out.value = {};
      return true;
    }
    return false;
  }

  bool Try(Id id, std::size_t i) noexcept {
    switch (id) {
      case kLease: {
        if (!Has(i, "lease ")) return false;
        const std::size_t j = i + 6;
        const std::size_t blank = Find(j, ' ');
        if (blank == n_ || blank == j || blank + 1 >= n_ || p_[blank + 1] != '{') return false;
        s_.ip = std::string_view(p_ + j, blank - j);
        return s_.has_ip = true;
      }
      case kStarts: return Has(i, "starts ") && TimeAt(i + 7, false, s_.starts);
      case kEnds: return Has(i, "ends ") && TimeAt(i + 5, true, s_.ends);
      case kClient: return s_.has_hostname = Has(i, "client-hostname \"") && CaptureQuoted(i + 17, s_.hostname);
      case kHardware: return s_.has_hardware = Has(i, "hardware ethernet ") && CaptureUntil(i + 18, ';', s_.hardware);
      case kAbandoned:
        // A client picks its own host name, and dhcpd writes it as given: "abandoned;" inside a
        // quoted value is the client's text, not the lease's state.
        return s_.abandoned = Has(i, "abandoned;") && !InsideQuotes(i);
      case kBinding:
        return s_.has_binding_state = Has(i, "binding state ") && CaptureUntil(i + 14, ';', s_.binding_state);
      case kVendor:
        return s_.has_vendor_class = Has(i, "vendor-class-identifier \"") && CaptureQuoted(i + 25, s_.vendor_class);
      case kRewind: return s_.rewind = Has(i, "rewind binding state");
      case kNoId: break;
    }
    return false;
  }

  const char* p_;
  std::size_t n_;
  unsigned pending_ = 0x3FEu;  // one bit per Id but kNoId
  Statements s_;
};

}  // namespace

Statements MatchStatements(std::string_view block) noexcept { return Matcher(block).Run(); }

}  // namespace collector
