// The statement parser behind Read: declarations into Declarations, includes followed through the Source.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ip_address.hpp"
#include "dhcpconf/address_text.hpp"
#include "dhcpconf/declarations.hpp"
#include "dhcpconf/lexer.hpp"
#include "dhcpconf/pool_names.hpp"
#include "dhcpconf/read.hpp"

namespace dhcpconf {
namespace {

// Keywords are written in lower case because SameWord lowers only the word it is given.
constexpr std::string_view kSharedNetwork = "shared-network";
constexpr std::string_view kSubnet = "subnet";
constexpr std::string_view kSubnet6 = "subnet6";
constexpr std::string_view kPool = "pool";
constexpr std::string_view kPool6 = "pool6";
constexpr std::string_view kRange = "range";
constexpr std::string_view kRange6 = "range6";
constexpr std::string_view kPrefix6 = "prefix6";
constexpr std::string_view kGroup = "group";
constexpr std::string_view kInclude = "include";
constexpr std::string_view kFailover = "failover";
constexpr std::string_view kHost = "host";
constexpr std::string_view kAllow = "allow";
constexpr std::string_view kDeny = "deny";

// dhcpd keywords that an error about a skipped statement may name. Anything else that starts a statement
// might be content (a secret split over lines), so such errors name no keyword.
constexpr std::string_view kKnownKeywords[] = {"algorithm",
                                               "allow",
                                               "always-broadcast",
                                               "authoritative",
                                               "class",
                                               "ddns-domainname",
                                               "ddns-update-style",
                                               "ddns-updates",
                                               "default-lease-time",
                                               "deny",
                                               "dynamic-bootp-lease-length",
                                               "else",
                                               "elsif",
                                               "failover",
                                               "filename",
                                               "fixed-address",
                                               "fixed-address6",
                                               "get-lease-hostnames",
                                               "hardware",
                                               "host",
                                               "if",
                                               "ignore",
                                               "key",
                                               "lease",
                                               "local-address",
                                               "log-facility",
                                               "match",
                                               "max-lease-time",
                                               "min-lease-time",
                                               "next-server",
                                               "not",
                                               "omapi-key",
                                               "omapi-port",
                                               "on",
                                               "one-lease-per-client",
                                               "option",
                                               "ping-check",
                                               "secret",
                                               "server-identifier",
                                               "server-name",
                                               "set",
                                               "subclass",
                                               "update-static-leases",
                                               "zone"};

// A keyword matches regardless of the word's ASCII case, so RANGE and Range both match range.
// Lengths are compared first, which keeps the index in bounds.
bool SameWord(std::string_view word, std::string_view keyword) noexcept {
  if (word.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != keyword[i]) return false;
  }
  return true;
}

// The result is the table's own spelling, so an error names the keyword in lower case. It is empty
// for any word not in the table and for any other token, and then the message names no keyword.
std::string_view KnownKeyword(const Token& t) noexcept {
  if (t.kind != TokenKind::kWord) return {};
  for (const std::string_view k : kKnownKeywords) {
    if (SameWord(t.text, k)) return k;
  }
  return {};
}

enum class ScopeKind { kGroup, kSharedNetwork, kSubnet, kPool };

// One open brace. The parser keeps a stack of these, shared across included files; a group has
// index -1. keyword views a static constant.
struct Scope {
  ScopeKind kind = ScopeKind::kGroup;
  int index = -1;          // into the declarations of its kind
  std::size_t offset = 0;  // of the keyword that opened it, in the file being read
  std::string_view keyword;
};

// Text with ':' is refused before parsing, so only dotted forms reach ParseIP, and a result that
// is not IPv4 is refused too.
std::optional<base::IPAddress> V4Address(const Token& t) {
  if (t.kind != TokenKind::kWord || t.text.find(':') != std::string_view::npos) return std::nullopt;
  auto a = base::ParseIP(t.text);
  if (!a || !a->is_v4) return std::nullopt;
  return a;
}

// IPv6 statements take IPv6 text only; an IPv4-mapped address stays an IPv6 address there.
std::optional<base::IPAddress> V6Address(const Token& t) {
  if (t.kind != TokenKind::kWord || t.text.find(':') == std::string_view::npos) return std::nullopt;
  auto a = base::ParseIP(t.text);
  if (!a) return std::nullopt;
  // With is_v4 cleared, AddressText and the prefix functions treat all 16 bytes as one IPv6
  // address.
  a->is_v4 = false;
  return a;
}

// At most three digits, so the value cannot overflow before the range check. "064" gives 64, and
// "1280" is refused by its length.
std::optional<int> Length(const Token& t, int min, int max) {
  if (t.kind != TokenKind::kWord || t.text.empty() || t.text.size() > 3) return std::nullopt;
  int v = 0;
  for (const char c : t.text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return std::nullopt;
  return v;
}

// A relative name resolves against the including file's directory: "/etc/dhcp/dhcpd.conf" with
// "sub/a.conf" gives "/etc/dhcp/sub/a.conf". When the including path has no slash, the name is
// used as given.
std::string ResolveInclude(const std::string& including, const std::string& name) {
  if (name.starts_with('/')) return name;
  const std::size_t slash = including.rfind('/');
  if (slash == std::string::npos) return name;
  return including.substr(0, slash + 1) + name;
}

class Parser {
 public:
  Parser(Source& source, const Limits& limits) : source_(source), limits_(limits) {}

  base::Status ReadMain(const std::string& path) {
    Loaded file = source_.Load(path, limits_.max_file_bytes);
    // The stamp is noted before the status is checked, so a main file that is missing or could not
    // be read is still watched for change.
    Note(file.stamp);
    if (!file.status) return file.status;
    // The total starts with the main file; each include adds its size.
    total_bytes_ = file.text.size();
    if (total_bytes_ > limits_.max_total_bytes) {
      return base::Fail("read " + path + ": larger than " + std::to_string(limits_.max_total_bytes) + " bytes");
    }
    return ReadLoaded(path, std::move(file), 0);
  }

  Declarations& declarations() { return decl_; }
  std::vector<FileStamp>& files() { return files_; }

 private:
  // One file's text, read as statements in the scopes open where it is included.
  base::Status ReadLoaded(const std::string& path, Loaded file, int depth) {
    // The outer file's lexer, path, depth and last offset are saved and restored. An include's
    // errors therefore name its own file and offsets, and the outer file resumes where it stopped.
    // scopes_ is not saved, so the included statements land in the scopes open at the include.
    Lexer lexer(file.text);
    Lexer* const outer_lexer = lx_;
    const std::string* const outer_file = file_;
    const int outer_depth = depth_;
    const std::size_t outer_previous = previous_;
    lx_ = &lexer;
    file_ = &path;
    depth_ = depth;
    // reading_ holds the identity of each file on the current include chain, for loop detection.
    reading_.emplace_back(file.stamp.device, file.stamp.inode);
    base::Status st = Statements();
    reading_.pop_back();
    lx_ = outer_lexer;
    file_ = outer_file;
    depth_ = outer_depth;
    // previous_ is restored so that an error at the outer file's end points at that file's last
    // token, not the include's.
    previous_ = outer_previous;
    return st;
  }

  void Note(const FileStamp& stamp) {
    // The whole stamp is compared, so a file included twice unchanged is recorded once.
    if (std::find(files_.begin(), files_.end(), stamp) == files_.end()) files_.push_back(stamp);
  }

  // Builds "FILE:LINE: KEYWORD: WHAT", for example dhcpd.conf:12: range: missing ';'. The keyword
  // part is dropped when the keyword is empty.
  base::Error ErrorAt(std::size_t offset, std::string_view keyword, std::string_view what) {
    std::string text = *file_;
    text.append(":").append(std::to_string(lx_->Line(offset))).append(": ");
    if (!keyword.empty()) text.append(keyword).append(": ");
    text.append(what);
    return base::Error(std::move(text));
  }

  std::unexpected<base::Error> Fail(std::size_t offset, std::string_view keyword, std::string_view what) {
    return std::unexpected(ErrorAt(offset, keyword, what));
  }

  // A token other than the one a statement needs: an unterminated string says so, anything else `what`.
  std::unexpected<base::Error> Unexpected(const Token& t, std::string_view keyword, std::string_view what) {
    if (t.kind == TokenKind::kUnterminatedString) return Fail(t.offset, {}, "unterminated string");
    // At the end of the text there is no token to point at, so the last token read is used
    // instead.
    return Fail(t.kind == TokenKind::kEnd ? previous_ : t.offset, keyword, what);
  }

  Token Next() {
    const Token t = lx_->Next();
    // The end token's offset is the text size, so it is not recorded.
    if (t.kind != TokenKind::kEnd) previous_ = t.offset;
    return t;
  }

  // A word where a range's optional second address may stand: one that cannot be an address at all (the next
  // statement's keyword) means the ';' is missing.
  std::unexpected<base::Error> NotAnAddress(const Token& t, std::string_view keyword, bool cannot_be_one) {
    // before_ is the statement's last accepted token, where the ';' belongs.
    if (cannot_be_one) return Fail(before_, keyword, "missing ';'");
    return Fail(t.offset, keyword, "bad address");
  }

  // The ';' belongs after the token at before_, so a missing one is reported on that token's line.
  base::Status ExpectSemicolon(const Token& t, std::string_view keyword) {
    if (t.kind == TokenKind::kSemicolon) return {};
    if (t.kind == TokenKind::kUnterminatedString) return Fail(t.offset, {}, "unterminated string");
    return Fail(before_, keyword, "missing ';'");
  }

  // Groups are transparent. A range in a group inside a subnet belongs to that subnet, and null
  // means top level.
  const Scope* Owner() const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->kind != ScopeKind::kGroup) return &*it;
    }
    return nullptr;
  }

  int EnclosingSharedNetwork() const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->kind == ScopeKind::kSharedNetwork) return it->index;
    }
    return -1;
  }

  base::Status Statements() {
    // Only braces opened since this call may close here. A '}' beyond them is unexpected. At the
    // end of the text, any scope still open is reported at its keyword as missing '}'.
    const std::size_t base_depth = scopes_.size();
    for (;;) {
      const Token t = Next();
      switch (t.kind) {
        case TokenKind::kEnd:
          if (scopes_.size() > base_depth) return Fail(scopes_.back().offset, scopes_.back().keyword, "missing '}'");
          return {};
        case TokenKind::kClose:
          if (scopes_.size() == base_depth) return Fail(t.offset, {}, "unexpected '}'");
          scopes_.pop_back();
          continue;
        // An empty statement.
        case TokenKind::kSemicolon: continue;
        case TokenKind::kUnterminatedString: return Fail(t.offset, {}, "unterminated string");
        case TokenKind::kWord: {
          auto ours = Keyword(t);
          if (!ours) return std::unexpected(std::move(ours.error()));
          // Keyword consumed the whole statement.
          if (*ours) continue;
          break;
        }
        // A '{', '/' or quoted string that starts a statement, and any word that is not ours,
        // falls through to Skip.
        default: break;
      }
      if (auto st = Skip(t); !st) return st;
    }
  }

  // A statement that is not ours, from its first token.
  base::Status Skip(const Token& first) {
    const Skipped s = lx_->SkipStatement(first);
    switch (s.end) {
      case SkipEnd::kSemicolon:
      case SkipEnd::kBlock: return {};
      case SkipEnd::kClose:
      // A missing ';' names only a known dhcpd keyword. A statement starting with anything else is
      // reported with no keyword.
      case SkipEnd::kEnd: return Fail(s.offset, KnownKeyword(first), "missing ';'");
      case SkipEnd::kUnterminatedString: return Fail(s.offset, {}, "unterminated string");
      case SkipEnd::kUnclosedBlock: return Fail(s.offset, KnownKeyword(first), "missing '}'");
    }
    return {};
  }

  // Our statements. Result: true when `t` was one of them (and it has been read), false to skip it.
  base::Result<bool> Keyword(const Token& t) {
    const std::string_view w = t.text;
    base::Status st;
    if (SameWord(w, kRange)) {
      st = RangeV4(t);
    } else if (SameWord(w, kRange6)) {
      st = RangeV6(t);
    } else if (SameWord(w, kPrefix6)) {
      st = Prefix6(t);
    } else if (SameWord(w, kPool) || SameWord(w, kPool6)) {
      st = PoolBlock(t, SameWord(w, kPool) ? kPool : kPool6);
    } else if (SameWord(w, kSubnet)) {
      st = SubnetV4(t);
    } else if (SameWord(w, kSubnet6)) {
      st = SubnetV6(t);
    } else if (SameWord(w, kSharedNetwork)) {
      st = SharedNetwork(t);
    } else if (SameWord(w, kGroup)) {
      st = Group(t);
    } else if (SameWord(w, kInclude)) {
      st = Include(t);
    } else if (SameWord(w, kFailover) && IsWord(lx_->Peek(), "peer")) {
      st = Failover(t);
    } else if (SameWord(w, "no") && Owner() != nullptr && Owner()->kind == ScopeKind::kPool &&
               IsWord(lx_->Peek(), "failover")) {
      st = NoFailover();
    } else if (SameWord(w, kHost)) {
      st = Host(t);
    } else if ((SameWord(w, kAllow) || SameWord(w, kDeny)) && Owner() != nullptr && Owner()->kind == ScopeKind::kPool) {
      st = Permit(t, SameWord(w, kAllow) ? kAllow : kDeny);
    } else {
      return false;
    }
    if (!st) return std::unexpected(std::move(st.error()));
    return true;
  }

  // A scope is pushed only once its '{' is read. The keyword's offset is kept so that a later
  // missing '}' is reported where the scope began.
  base::Status Open(const Token& keyword_token, std::string_view keyword, ScopeKind kind, int index) {
    const Token t = Next();
    if (t.kind != TokenKind::kOpen) return Unexpected(t, keyword, "expected '{'");
    scopes_.push_back(Scope{kind, index, keyword_token.offset, keyword});
    return {};
  }

  base::Status SharedNetwork(const Token& kw) {
    // Only groups may enclose a shared-network.
    if (Owner() != nullptr) return Fail(kw.offset, kSharedNetwork, "allowed only at top level");
    const Token name = Next();
    std::string text;
    if (name.kind == TokenKind::kWord) {
      text = std::string(name.text);
    } else if (name.kind == TokenKind::kString) {
      text = Unescape(name.text);
    }
    // An empty quoted name is refused like a missing one.
    if (text.empty()) return Unexpected(name, kSharedNetwork, "expected a name");
    decl_.shared_networks.push_back(SharedNetworkDecl{std::move(text), {}, {}});
    return Open(kw, kSharedNetwork, ScopeKind::kSharedNetwork, static_cast<int>(decl_.shared_networks.size()) - 1);
  }

  base::Status AddSubnet(const Token& kw, std::string_view keyword, const base::IPNetwork& network) {
    const Scope* owner = Owner();
    // A subnet may stand at top level or in a shared-network, in either case possibly inside
    // groups.
    if (owner != nullptr && owner->kind != ScopeKind::kSharedNetwork) {
      return Fail(kw.offset, keyword, "allowed only at top level or in a shared-network");
    }
    const int sn = EnclosingSharedNetwork();
    const int index = static_cast<int>(decl_.subnets.size());
    // cidr is the canonical text, so the same subnet written two ways gives the same name.
    decl_.subnets.push_back(SubnetDecl{network, NetworkText(network), sn, -1});
    if (sn >= 0) decl_.shared_networks[static_cast<std::size_t>(sn)].subnets.push_back(index);
    return Open(kw, keyword, ScopeKind::kSubnet, index);
  }

  base::Status SubnetV4(const Token& kw) {
    const Token a = Next();
    const auto address = V4Address(a);
    if (!address) return Unexpected(a, kSubnet, a.kind == TokenKind::kWord ? "bad address" : "expected an address");
    const Token n = Next();
    if (n.kind != TokenKind::kWord || !SameWord(n.text, "netmask")) return Unexpected(n, kSubnet, "expected 'netmask'");
    const Token m = Next();
    const auto mask = V4Address(m);
    const auto prefix = mask ? NetmaskPrefix(mask->V4()) : std::nullopt;
    if (!prefix) return Unexpected(m, kSubnet, m.kind == TokenKind::kWord ? "bad netmask" : "expected a netmask");
    if (!HostBitsClear(*address, *prefix)) return Fail(a.offset, kSubnet, "address has bits set outside the netmask");
    return AddSubnet(kw, kSubnet, base::IPNetwork{*address, *prefix});
  }

  base::Status SubnetV6(const Token& kw) {
    const Token a = Next();
    const auto address = V6Address(a);
    if (!address) return Unexpected(a, kSubnet6, a.kind == TokenKind::kWord ? "bad address" : "expected an address");
    const Token slash = Next();
    // The lexer splits at '/', so 2001:db8::/64 arrives as the word 2001:db8::, a slash, and the
    // word 64.
    if (slash.kind != TokenKind::kSlash) return Unexpected(slash, kSubnet6, "expected '/'");
    const Token l = Next();
    const auto prefix = Length(l, 0, 128);
    if (!prefix) return Unexpected(l, kSubnet6, "bad prefix length");
    if (!HostBitsClear(*address, *prefix)) {
      return Fail(a.offset, kSubnet6, "address has bits set past the prefix length");
    }
    return AddSubnet(kw, kSubnet6, base::IPNetwork{*address, *prefix});
  }

  base::Status PoolBlock(const Token& kw, std::string_view keyword) {
    const Scope* owner = Owner();
    PoolDecl pool;
    // A pool in a subnet takes both that subnet and its shared-network. A pool in a shared-network
    // has no subnet.
    if (owner != nullptr && owner->kind == ScopeKind::kSubnet) {
      pool.subnet = owner->index;
      pool.shared_network = decl_.subnets[static_cast<std::size_t>(owner->index)].shared_network;
    } else if (owner != nullptr && owner->kind == ScopeKind::kSharedNetwork) {
      pool.shared_network = owner->index;
    } else {
      return Fail(kw.offset, keyword, "allowed only in a subnet or shared-network");
    }
    // A pool takes the failover peer its shared-network names at this point, as dhcpd does.
    if (pool.shared_network >= 0) {
      // This copies the peer named so far. A failover line later in the shared-network does not
      // reach pools already opened.
      pool.failover_peer = decl_.shared_networks[static_cast<std::size_t>(pool.shared_network)].failover_peer;
    }
    pool.file = *file_;
    pool.line = lx_->Line(kw.offset);
    decl_.pools.push_back(std::move(pool));
    return Open(kw, keyword, ScopeKind::kPool, static_cast<int>(decl_.pools.size()) - 1);
  }

  base::Status Group(const Token& kw) {
    // A group's name is optional. A word or string before the '{' is consumed and dropped.
    if (const Token t = lx_->Peek(); t.kind == TokenKind::kWord || t.kind == TokenKind::kString) {
      (void)Next();  // the group's name: nothing counted takes it
    }
    return Open(kw, kGroup, ScopeKind::kGroup, -1);
  }

  // Puts a range into the pool it stands in, or into its subnet's pool of direct ranges.
  base::Status AddRange(const Token& kw, std::string_view keyword, Range range) {
    const Scope* owner = Owner();
    if (owner == nullptr || (owner->kind != ScopeKind::kPool && owner->kind != ScopeKind::kSubnet)) {
      return Fail(kw.offset, keyword, "allowed only in a subnet or pool");
    }
    if (range.high.bytes < range.low.bytes) std::swap(range.low, range.high);
    range.first = AddressText(range.low);
    range.last = AddressText(range.high);
    range.file = *file_;
    range.line = lx_->Line(kw.offset);
    int index = owner->index;
    // A subnet's direct ranges share one non-block pool. It is created at the first such range, so
    // it is declared in that position, and the subnet keeps its index for later direct ranges.
    if (owner->kind == ScopeKind::kSubnet) {
      SubnetDecl& subnet = decl_.subnets[static_cast<std::size_t>(owner->index)];
      if (subnet.direct_pool < 0) {
        PoolDecl pool;
        pool.subnet = owner->index;
        pool.shared_network = subnet.shared_network;
        pool.block = false;
        pool.file = *file_;
        pool.line = range.line;
        subnet.direct_pool = static_cast<int>(decl_.pools.size());
        decl_.pools.push_back(std::move(pool));
      }
      index = subnet.direct_pool;
    }
    decl_.pools[static_cast<std::size_t>(index)].ranges.push_back(std::move(range));
    return {};
  }

  base::Status RangeV4(const Token& kw) {
    Range r;
    r.kind = RangeKind::kV4;
    Token t = Next();
    if (t.kind == TokenKind::kWord && SameWord(t.text, "dynamic-bootp")) {
      r.dynamic_bootp = true;
      t = Next();
    }
    const auto low = V4Address(t);
    if (!low) return Unexpected(t, kRange, t.kind == TokenKind::kWord ? "bad address" : "expected an address");
    r.low = r.high = *low;
    // before_ moves to each token once it is accepted, so a missing ';' is reported after the last
    // good one.
    before_ = t.offset;
    t = Next();
    if (t.kind == TokenKind::kWord) {
      const auto high = V4Address(t);
      if (!high) return NotAnAddress(t, kRange, std::isalpha(static_cast<unsigned char>(t.text[0])) != 0);
      r.high = *high;
      before_ = t.offset;
      t = Next();
    }
    if (auto st = ExpectSemicolon(t, kRange); !st) return st;
    return AddRange(kw, kRange, std::move(r));
  }

  base::Status RangeV6(const Token& kw) {
    Range r;
    r.kind = RangeKind::kV6;
    Token t = Next();
    const auto low = V6Address(t);
    if (!low) return Unexpected(t, kRange6, t.kind == TokenKind::kWord ? "bad address" : "expected an address");
    r.low = r.high = *low;
    const std::size_t low_offset = t.offset;
    before_ = t.offset;
    t = Next();
    // Forms read are LOW/LEN, LOW HIGH and LOW temporary, and the first two may also end in
    // temporary. For example, 2001:db8:0:1::/64 runs to 2001:db8:0:1:ffff:ffff:ffff:ffff.
    if (t.kind == TokenKind::kSlash) {
      const Token l = Next();
      const auto prefix = Length(l, 0, 128);
      if (!prefix) return Unexpected(l, kRange6, "bad prefix length");
      if (!HostBitsClear(*low, *prefix))
        return Fail(low_offset, kRange6, "address has bits set past the prefix length");
      r.prefix_length = *prefix;
      r.high = BlockEnd(*low, *prefix);
      before_ = l.offset;
      t = Next();
    } else if (t.kind == TokenKind::kWord && !SameWord(t.text, "temporary")) {
      const auto high = V6Address(t);
      // A word without ':' cannot be IPv6 text, so it is taken as the next keyword after a missing
      // ';'.
      if (!high) return NotAnAddress(t, kRange6, t.text.find(':') == std::string_view::npos);
      r.high = *high;
      before_ = t.offset;
      t = Next();
    } else if (t.kind == TokenKind::kWord) {
      // "range6 PREFIX temporary;" is the /64 that starts there.
      if (!HostBitsClear(*low, 64)) return Fail(low_offset, kRange6, "address has bits set past the prefix length");
      r.prefix_length = 64;
      r.high = BlockEnd(*low, 64);
    }
    // After the LOW temporary branch, t is still that word, so this branch marks it temporary and
    // moves on.
    if (t.kind == TokenKind::kWord && SameWord(t.text, "temporary")) {
      r.kind = RangeKind::kV6Temporary;
      before_ = t.offset;
      t = Next();
    }
    if (auto st = ExpectSemicolon(t, kRange6); !st) return st;
    return AddRange(kw, kRange6, std::move(r));
  }

  base::Status Prefix6(const Token& kw) {
    Range r;
    r.kind = RangeKind::kV6Prefix;
    Token t = Next();
    const auto low = V6Address(t);
    if (!low) return Unexpected(t, kPrefix6, t.kind == TokenKind::kWord ? "bad address" : "expected an address");
    t = Next();
    const auto high = V6Address(t);
    if (!high) return Unexpected(t, kPrefix6, t.kind == TokenKind::kWord ? "bad address" : "expected an address");
    t = Next();
    if (t.kind != TokenKind::kSlash) return Unexpected(t, kPrefix6, "expected '/'");
    t = Next();
    // The delegated length must be 1 to 128. The written form is prefix6 LOW HIGH /LEN, for
    // example prefix6 2001:db8:100:: 2001:db8:1ff:: /56.
    const auto length = Length(t, 1, 128);
    if (!length) return Unexpected(t, kPrefix6, "bad prefix length");
    r.low = *low;
    r.high = *high;
    r.delegated_length = *length;
    before_ = t.offset;
    if (auto st = ExpectSemicolon(Next(), kPrefix6); !st) return st;
    return AddRange(kw, kPrefix6, std::move(r));
  }

  static bool IsWord(const Token& t, std::string_view keyword) noexcept {
    return t.kind == TokenKind::kWord && SameWord(t.text, keyword);
  }

  // A name written as a word or a quoted string; empty when the token is neither.
  static std::string NameOf(const Token& t) {
    if (t.kind == TokenKind::kWord) return std::string(t.text);
    if (t.kind == TokenKind::kString) return Unescape(t.text);
    return {};
  }

  // A number of seconds: up to ten digits.
  static std::optional<std::int64_t> Seconds(const Token& t) noexcept {
    // Ten digits at most, which keeps the value far inside int64.
    if (t.kind != TokenKind::kWord || t.text.empty() || t.text.size() > 10) return std::nullopt;
    std::int64_t v = 0;
    for (const char c : t.text) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  }

  // failover peer "NAME";            in a shared-network or pool: the peer its pools (or it) are served with
  // failover peer "NAME" { ... }     this server's side of the pair: primary or secondary, and the mclt
  // failover peer "NAME" state { ... }   a recorded state (skipped)
  base::Status Failover(const Token& kw) {
    (void)Next();  // "peer", seen by the caller
    // The name may be a word or a quoted string; an empty one is refused.
    const Token n = Next();
    std::string name = NameOf(n);
    if (name.empty()) return Unexpected(n, kFailover, "expected a peer name");
    const Token t = Next();
    const Scope* owner = Owner();
    // A name takes effect only for a pool or shared-network owner. Elsewhere it is read and
    // dropped.
    const auto name_in_scope = [&] {
      if (owner == nullptr) return;
      if (owner->kind == ScopeKind::kPool) {
        decl_.pools[static_cast<std::size_t>(owner->index)].failover_peer = name;
      } else if (owner->kind == ScopeKind::kSharedNetwork) {
        decl_.shared_networks[static_cast<std::size_t>(owner->index)].failover_peer = name;
      }
    };
    if (t.kind == TokenKind::kSemicolon) {
      name_in_scope();
      return {};
    }
    if (IsWord(t, "state")) {
      const Token open = Next();
      if (open.kind != TokenKind::kOpen) return Unexpected(open, kFailover, "expected '{'");
      // A state block is skipped whole by byte scan. SkipRest turns how it ended into an error or
      // success.
      return SkipRest(lx_->SkipBlock(open.offset), kw);
    }
    if (t.kind != TokenKind::kOpen) return Unexpected(t, kFailover, "expected '{' or ';'");
    // Peer names must be unique across all files read.
    for (const FailoverPeerDecl& d : decl_.failover_peers) {
      if (d.name == name) return Fail(kw.offset, kFailover, "peer declared twice");
    }
    FailoverPeerDecl decl;
    decl.name = name;
    decl.file = *file_;
    decl.line = lx_->Line(kw.offset);
    // Only primary, secondary and mclt are read. Every other statement in the body is skipped
    // through Skip, including nested blocks and unterminated strings.
    for (;;) {
      const Token s = Next();
      if (s.kind == TokenKind::kClose) break;
      if (s.kind == TokenKind::kEnd) return Fail(kw.offset, kFailover, "missing '}'");
      if (s.kind == TokenKind::kSemicolon) continue;
      if (IsWord(s, "primary") || IsWord(s, "secondary")) {
        decl.role = IsWord(s, "primary") ? FailoverPeerDecl::Role::kPrimary : FailoverPeerDecl::Role::kSecondary;
        before_ = s.offset;
        if (auto st = ExpectSemicolon(Next(), kFailover); !st) return st;
      } else if (IsWord(s, "mclt")) {
        const Token v = Next();
        const auto seconds = Seconds(v);
        if (!seconds) return Unexpected(v, kFailover, "bad mclt");
        decl.mclt = *seconds;
        before_ = v.offset;
        if (auto st = ExpectSemicolon(Next(), kFailover); !st) return st;
      } else if (auto st = Skip(s); !st) {
        return st;
      }
    }
    decl_.failover_peers.push_back(std::move(decl));
    // A peer declared in a shared-network serves its pools, as one named there does.
    if (owner != nullptr && owner->kind == ScopeKind::kSharedNetwork) name_in_scope();
    return {};
  }

  // no failover peer;   in a pool: none, whatever its shared-network names
  base::Status NoFailover() {
    (void)Next();  // "failover", seen by the caller
    const Token p = Next();
    if (!IsWord(p, "peer")) return Unexpected(p, "no", "expected 'peer'");
    before_ = p.offset;
    if (auto st = ExpectSemicolon(Next(), kFailover); !st) return st;
    // Keyword calls this only when Owner() is a pool, so the index is valid.
    decl_.pools[static_cast<std::size_t>(Owner()->index)].failover_peer.clear();
    return {};
  }

  // allow PERMIT;  deny PERMIT;   in a pool: one of its permit lines, kept as written with its keywords in lower
  // case. PERMIT, as dhcpd reads it: known-clients, unknown-clients, {known|unknown|authenticated|unauthenticated|
  // all|dynamic bootp} clients, members of "CLASS", after DATE.
  base::Status Permit(const Token& kw, std::string_view keyword) {
    // The line is rebuilt from the tokens with single spaces and keywords in lower case. allow
    // Members Of "Foo" becomes allow members of "Foo", with the class name kept raw.
    std::string line(keyword);
    const auto word = [&](const Token& t) {
      line += ' ';
      for (const char c : t.text) line += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      before_ = t.offset;
    };
    const auto bad = [&](const Token& t) { return Unexpected(t, keyword, "bad permit"); };
    before_ = kw.offset;
    const Token first = Next();
    if (first.kind != TokenKind::kWord) return bad(first);
    word(first);
    if (IsWord(first, "after")) {
      // A date, to the ';': "W YYYY/MM/DD HH:MM:SS", "epoch N" or "never".
      Token t = Next();
      if (t.kind != TokenKind::kWord) return bad(t);
      // The lexer splits a date at each '/'. glue adds no space after a slash, so YYYY / MM / DD
      // rejoins as YYYY/MM/DD, and other words get one space each.
      for (bool glue = false; t.kind == TokenKind::kWord || t.kind == TokenKind::kSlash; t = Next()) {
        if (t.kind == TokenKind::kSlash) {
          line += '/';
        } else {
          if (!glue) line += ' ';
          line.append(t.text);
        }
        glue = t.kind == TokenKind::kSlash;
        before_ = t.offset;
      }
      if (auto st = ExpectSemicolon(t, keyword); !st) return st;
    } else if (IsWord(first, "members")) {
      const Token of = Next();
      if (!IsWord(of, "of")) return bad(of);
      word(of);
      const Token name = Next();
      if (name.kind != TokenKind::kString) return bad(name);
      line.append(" \"").append(name.text).append("\"");
      before_ = name.offset;
      if (auto st = ExpectSemicolon(Next(), keyword); !st) return st;
    } else if (IsWord(first, "known-clients") || IsWord(first, "unknown-clients")) {
      // These take no further word.
      if (auto st = ExpectSemicolon(Next(), keyword); !st) return st;
    } else {
      if (IsWord(first, "dynamic")) {
        const Token bootp = Next();
        if (!IsWord(bootp, "bootp")) return bad(bootp);
        word(bootp);
      } else if (!IsWord(first, "known") && !IsWord(first, "unknown") && !IsWord(first, "authenticated") &&
                 !IsWord(first, "unauthenticated") && !IsWord(first, "all")) {
        return bad(first);
      }
      const Token clients = Next();
      if (!IsWord(clients, "clients")) return bad(clients);
      word(clients);
      if (auto st = ExpectSemicolon(Next(), keyword); !st) return st;
    }
    // Keyword calls this only when Owner() is a pool.
    decl_.pools[static_cast<std::size_t>(Owner()->index)].permits.push_back(std::move(line));
    return {};
  }

  // host NAME { ... fixed-address A[, B ...]; fixed-address6 A; ... }: only the fixed addresses are kept;
  // those written as host names (which dhcpd looks up in the DNS) are passed over.
  base::Status Host(const Token& kw) {
    const Token n = Next();
    // The host's name is only checked for being non-empty, then dropped.
    if (NameOf(n).empty()) return Unexpected(n, kHost, "expected a name");
    const Token open = Next();
    if (open.kind != TokenKind::kOpen) return Unexpected(open, kHost, "expected '{'");
    for (;;) {
      const Token s = Next();
      if (s.kind == TokenKind::kClose) return {};
      if (s.kind == TokenKind::kEnd) return Fail(kw.offset, kHost, "missing '}'");
      if (s.kind == TokenKind::kSemicolon) continue;
      if (s.kind == TokenKind::kUnterminatedString) return Fail(s.offset, {}, "unterminated string");
      const bool v4 = IsWord(s, "fixed-address");
      if (!v4 && !IsWord(s, "fixed-address6")) {
        if (auto st = Skip(s); !st) return st;
        continue;
      }
      const std::string_view keyword = v4 ? "fixed-address" : "fixed-address6";
      before_ = s.offset;
      for (;;) {
        const Token t = Next();
        if (t.kind == TokenKind::kSemicolon) break;
        if (t.kind == TokenKind::kUnterminatedString) return Fail(t.offset, {}, "unterminated string");
        // Anything but a word or ';', a '}' for example, means the ';' is missing after the last
        // address.
        if (t.kind != TokenKind::kWord) return Fail(before_, keyword, "missing ';'");
        before_ = t.offset;
        std::string_view items = t.text;
        while (!items.empty()) {
          const std::size_t comma = items.find(',');
          const std::string_view item = items.substr(0, comma);
          items = comma == std::string_view::npos ? std::string_view() : items.substr(comma + 1);
          if (item.empty()) continue;
          const Token one{TokenKind::kWord, item, t.offset};
          if (const auto a = v4 ? V4Address(one) : V6Address(one)) decl_.fixed_addresses.push_back(*a);
        }
      }
    }
  }

  // This maps a SkipEnd to a status the same way Skip does, for a skip result the caller already
  // has.
  base::Status SkipRest(const Skipped& s, const Token& first) {
    switch (s.end) {
      case SkipEnd::kSemicolon:
      case SkipEnd::kBlock: return {};
      case SkipEnd::kUnterminatedString: return Fail(s.offset, {}, "unterminated string");
      case SkipEnd::kUnclosedBlock: return Fail(s.offset, KnownKeyword(first), "missing '}'");
      case SkipEnd::kClose:
      case SkipEnd::kEnd: return Fail(s.offset, KnownKeyword(first), "missing ';'");
    }
    return {};
  }

  base::Status Include(const Token& kw) {
    const Token name = Next();
    if (name.kind != TokenKind::kString) return Unexpected(name, kInclude, "expected a quoted file name");
    const std::string text = Unescape(name.text);
    // A NUL in the unescaped name is refused.
    if (text.empty() || text.find('\0') != std::string::npos) return Fail(name.offset, kInclude, "bad file name");
    before_ = name.offset;
    if (auto st = ExpectSemicolon(Next(), kInclude); !st) return st;

    // The main file is depth 0, so a limit of N allows N levels of nesting.
    if (depth_ + 1 > limits_.max_include_depth) {
      return Fail(kw.offset, kInclude, "nested more than " + std::to_string(limits_.max_include_depth) + " deep");
    }
    // Every include statement counts toward the limit, including one that fails after this.
    if (++includes_ > limits_.max_includes) {
      return Fail(kw.offset, kInclude, "more than " + std::to_string(limits_.max_includes) + " includes");
    }
    const std::string path = ResolveInclude(*file_, text);
    Loaded file = source_.Load(path, limits_.max_file_bytes);
    // The stamp is noted before the status check. A missing include is then recorded with exists
    // false, and its later creation shows up as a change.
    Note(file.stamp);
    if (!file.status) return Fail(kw.offset, kInclude, file.status.error().text());
    total_bytes_ += file.text.size();
    if (total_bytes_ > limits_.max_total_bytes) {
      return Fail(kw.offset, kInclude,
                  "the files together are larger than " + std::to_string(limits_.max_total_bytes) + " bytes");
    }
    const std::pair<std::uint64_t, std::uint64_t> id(file.stamp.device, file.stamp.inode);
    // Files are identified by device and inode, so one file reached under two paths is caught.
    // Only the current chain is searched, so including the same file twice in sequence is allowed.
    if (std::find(reading_.begin(), reading_.end(), id) != reading_.end()) {
      return Fail(kw.offset, kInclude, "include loop: the file is already being read");
    }
    return ReadLoaded(path, std::move(file), depth_ + 1);
  }

  Source& source_;
  const Limits& limits_;
  Declarations decl_;
  std::vector<FileStamp> files_;
  std::vector<Scope> scopes_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reading_;  // device and inode of each file being read
  std::size_t total_bytes_ = 0;
  int includes_ = 0;

  // The file being read.
  Lexer* lx_ = nullptr;
  const std::string* file_ = nullptr;
  int depth_ = 0;
  std::size_t previous_ = 0;  // offset of the last token read
  std::size_t before_ = 0;    // offset of the token a ';' should follow
};

}  // namespace

base::Result<Snapshot> Read(Source& source, const std::string& path, const Limits& limits,
                            std::vector<FileStamp>* files_seen) {
  Parser parser(source, limits);
  const base::Status st = parser.ReadMain(path);
  // The file list is copied before the status is checked, so a caller can watch the files even
  // when the read failed.
  if (files_seen != nullptr) *files_seen = parser.files();
  if (!st) return std::unexpected(st.error());
  Declarations& declarations = parser.declarations();
  // The pools are named only after every file has been read, because naming needs all the
  // declarations.
  auto pools = NamePools(declarations);
  if (!pools) return std::unexpected(std::move(pools.error()));
  Snapshot snapshot;
  snapshot.pools = std::move(*pools);
  snapshot.failover_peers = std::move(declarations.failover_peers);
  snapshot.fixed_addresses = CountFixedAddresses(declarations);
  // The files are moved only after files_seen has taken its copy.
  snapshot.files = std::move(parser.files());
  return snapshot;
}

}  // namespace dhcpconf
