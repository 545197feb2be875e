/*
 * Checks the exact error text Read returns for broken configurations. Each message starts with the
 * file and line where the fault was found and, for a known statement, the keyword that began it.
 * Cases put their files into a MemorySource and read the first one, so includes resolve inside
 * that source. Further tests show that the Limits on include depth, include count and byte sizes
 * stop runaway input, and that errors for text built around a secret word locate the fault without
 * quoting the word.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dhcpconf/memory_source.hpp"
#include "dhcpconf/read.hpp"

namespace dhcpconf {
namespace {

constexpr std::string_view kSubnetOpen = "subnet 10.0.0.0 netmask 255.255.255.0 {\n";

// One configuration that Read must reject, with the whole message it must produce.
struct Case {
  std::string_view name;
  std::vector<std::pair<std::string, std::string>> files;  // the first is the one read
  // The full expected text, or "no error" where the read must succeed.
  std::string_view error;
};

// Reads the first file of the case through a fresh MemorySource and returns the error text, or "no
// error" when Read succeeds, so each test compares one string. files must not be empty, since
// front() is taken unchecked.
std::string ErrorOf(const Case& c, const Limits& limits = {}) {
  MemorySource source;
  // Every file is stored under its own path before reading, so an include names another entry of
  // the same source.
  for (const auto& [path, text] : c.files) source.Put(path, text);
  const auto snap = Read(source, c.files.front().first, limits);
  if (snap) return "no error";
  return snap.error().text();
}

TEST(ReadErrors, NameFileLineAndKeyword) {
  const std::string s(kSubnetOpen);
  const Case cases[] = {
      // Syntax.
      {"unbalanced: a block never closed", {{"d.conf", s + "  range 10.0.0.1;\n"}}, "d.conf:1: subnet: missing '}'"},
      {"unbalanced: an inner block never closed",
       {{"d.conf", s + "}\nshared-network x {\n pool {\n"}},
       "d.conf:4: pool: missing '}'"},
      {"unbalanced: one brace too many", {{"d.conf", s + "}\n}\n"}}, "d.conf:3: unexpected '}'"},
      {"unbalanced: a skipped block never closed",
       {{"d.conf", "host h {\n  fixed-address 10.0.0.5;\n"}},
       "d.conf:1: host: missing '}'"},
      {"unterminated string in a statement",
       {{"d.conf", "option domain-name \"example.org;\n"}},
       "d.conf:1: unterminated string"},
      {"unterminated string in a skipped block",
       {{"d.conf", "class \"c\" {\n  match if x = \"abc;\n}\n"}},
       "d.conf:2: unterminated string"},
      {"unterminated string as an include name",
       {{"d.conf", "\n\ninclude \"x.conf;\n"}},
       "d.conf:3: unterminated string"},
      {"missing ';' at the end of the file",
       {{"d.conf", "authoritative;\nddns-update-style none"}},
       "d.conf:2: ddns-update-style: missing ';'"},
      {"missing ';' before a closing brace",
       {{"d.conf", s + "  option routers 10.0.0.1\n}\n"}},
       "d.conf:2: option: missing ';'"},
      {"missing ';' after a range", {{"d.conf", s + "  range 10.0.0.1 10.0.0.9\n}\n"}}, "d.conf:2: range: missing ';'"},
      {"missing ';' after a single-address range",
       {{"d.conf", s + "  range 10.0.0.1\n  range 10.0.0.2;\n}\n"}},
       "d.conf:2: range: missing ';'"},
      {"missing ';' after range6",
       {{"d.conf", "subnet6 2001:db8::/64 {\n range6 2001:db8::/64 temporary }"}},
       "d.conf:2: range6: missing ';'"},
      {"missing ';' after an include", {{"d.conf", "include \"x.conf\"\n"}}, "d.conf:1: include: missing ';'"},
      {"an unknown statement's first word is not named",
       {{"d.conf", s + "  frobnicate 1\n}\n"}},
       "d.conf:2: missing ';'"},
      {"subnet without '{'",
       {{"d.conf", "subnet 10.0.0.0 netmask 255.255.255.0;\n"}},
       "d.conf:1: subnet: expected '{'"},
      {"subnet without netmask",
       {{"d.conf", "subnet 10.0.0.0 255.255.255.0 {}\n"}},
       "d.conf:1: subnet: expected 'netmask'"},
      {"subnet6 without '/'", {{"d.conf", "subnet6 2001:db8:: {}\n"}}, "d.conf:1: subnet6: expected '/'"},
      {"shared-network without a name",
       {{"d.conf", "shared-network {}\n"}},
       "d.conf:1: shared-network: expected a name"},
      {"include without a quoted name",
       {{"d.conf", "include x.conf;\n"}},
       "d.conf:1: include: expected a quoted file name"},
      {"include with an empty name", {{"d.conf", "include \"\";\n"}}, "d.conf:1: include: bad file name"},
      {"prefix6 without '/'",
       {{"d.conf", "subnet6 2001:db8::/64 { prefix6 2001:db8:1:: 2001:db8:2:: 56; }"}},
       "d.conf:1: prefix6: expected '/'"},
      {"failover peer without a name", {{"d.conf", "failover peer ;\n"}}, "d.conf:1: failover: expected a peer name"},
      {"failover peer declared twice",
       {{"d.conf", "failover peer \"p\" { primary; mclt 60; }\n\nfailover peer p { secondary; }\n"}},
       "d.conf:3: failover: peer declared twice"},
      {"failover mclt that is no number",
       {{"d.conf", "failover peer \"p\" {\n  primary;\n  mclt 1h;\n}\n"}},
       "d.conf:3: failover: bad mclt"},
      {"failover role without ';'",
       {{"d.conf", "failover peer \"p\" {\n  primary\n  mclt 60;\n}\n"}},
       "d.conf:2: failover: missing ';'"},
      {"failover peer reference without ';'",
       {{"d.conf", "shared-network n {\n failover peer \"p\"\n}\n"}},
       "d.conf:3: failover: expected '{' or ';'"},
      {"no failover without peer",
       {{"d.conf", s + "  pool { no failover; range 10.0.0.1; }\n}\n"}},
       "d.conf:2: no: expected 'peer'"},
      {"a permit dhcpd does not know",
       {{"d.conf", s + "  pool {\n    allow bootp;\n  }\n}\n"}},
       "d.conf:3: allow: bad permit"},
      {"a permit without ';' would swallow the range",
       {{"d.conf", s + "  pool {\n    deny unknown-clients\n    range 10.0.0.1;\n  }\n}\n"}},
       "d.conf:3: deny: missing ';'"},
      {"a class without its name",
       {{"d.conf", s + "  pool { allow members of voip; }\n}\n"}},
       "d.conf:2: allow: bad permit"},
      {"host without '{'", {{"d.conf", "host h;\n"}}, "d.conf:1: host: expected '{'"},
      {"fixed-address without ';'",
       {{"d.conf", "host h {\n  fixed-address 10.0.0.5\n}\n"}},
       "d.conf:2: fixed-address: missing ';'"},

      // Addresses, netmasks and prefix lengths.
      {"subnet: bad address",
       {{"d.conf", "subnet 10.0.0.256 netmask 255.255.255.0 {}\n"}},
       "d.conf:1: subnet: bad address"},
      {"subnet: IPv6 address",
       {{"d.conf", "subnet 2001:db8:: netmask 255.255.255.0 {}\n"}},
       "d.conf:1: subnet: bad address"},
      {"subnet: netmask not contiguous",
       {{"d.conf", "\nsubnet 10.0.0.0 netmask 255.0.255.0 {}\n"}},
       "d.conf:2: subnet: bad netmask"},
      {"subnet: netmask not an address",
       {{"d.conf", "subnet 10.0.0.0 netmask 24 {}\n"}},
       "d.conf:1: subnet: bad netmask"},
      {"subnet: address outside its netmask",
       {{"d.conf", "subnet 10.0.0.1 netmask 255.255.255.0 {}\n"}},
       "d.conf:1: subnet: address has bits set outside the netmask"},
      {"subnet6: IPv4 address", {{"d.conf", "subnet6 10.0.0.0/8 {}\n"}}, "d.conf:1: subnet6: bad address"},
      {"subnet6: prefix length too long",
       {{"d.conf", "subnet6 2001:db8::/129 {}\n"}},
       "d.conf:1: subnet6: bad prefix length"},
      {"subnet6: prefix length not a number",
       {{"d.conf", "subnet6 2001:db8::/6x4 {}\n"}},
       "d.conf:1: subnet6: bad prefix length"},
      {"subnet6: address past its prefix",
       {{"d.conf", "subnet6 2001:db8::1/64 {}\n"}},
       "d.conf:1: subnet6: address has bits set past the prefix length"},
      {"range: bad low address", {{"d.conf", s + "  range 10.0.0.01 10.0.0.9;\n}\n"}}, "d.conf:2: range: bad address"},
      {"range: bad high address", {{"d.conf", s + "  range 10.0.0.1 10.0.0;\n}\n"}}, "d.conf:2: range: bad address"},
      {"range: IPv6 address",
       {{"d.conf", s + "  range 2001:db8::1 2001:db8::2;\n}\n"}},
       "d.conf:2: range: bad address"},
      {"range: no address", {{"d.conf", s + "  range dynamic-bootp;\n}\n"}}, "d.conf:2: range: expected an address"},
      {"range6: IPv4 address",
       {{"d.conf", "subnet6 2001:db8::/64 {\n range6 10.0.0.1 10.0.0.2;\n}"}},
       "d.conf:2: range6: bad address"},
      {"range6: a temporary /64 whose address has bits past it",
       {{"d.conf", "subnet6 2001:db8::/48 {\n range6 2001:db8::5 temporary;\n}"}},
       "d.conf:2: range6: address has bits set past the prefix length"},
      {"range6: bad high address",
       {{"d.conf", "subnet6 2001:db8::/64 {\n range6 2001:db8::1 2001:db8:::2;\n}"}},
       "d.conf:2: range6: bad address"},
      {"range6: bad prefix length",
       {{"d.conf", "subnet6 2001:db8::/64 {\n range6 2001:db8::/200;\n}"}},
       "d.conf:2: range6: bad prefix length"},
      {"range6: block address past its prefix",
       {{"d.conf", "subnet6 2001:db8::/64 {\n range6 2001:db8::1/64;\n}"}},
       "d.conf:2: range6: address has bits set past the prefix length"},
      {"prefix6: bad address",
       {{"d.conf", "subnet6 2001:db8::/64 {\n prefix6 2001:db8:1:: 10.0.0.1 /56;\n}"}},
       "d.conf:2: prefix6: bad address"},
      {"prefix6: zero length",
       {{"d.conf", "subnet6 2001:db8::/64 {\n prefix6 2001:db8:1:: 2001:db8:2:: /0;\n}"}},
       "d.conf:2: prefix6: bad prefix length"},

      // Declarations where they cannot stand.
      {"pool at top level",
       {{"d.conf", "pool { range 10.0.0.1; }\n"}},
       "d.conf:1: pool: allowed only in a subnet or shared-network"},
      {"pool inside a pool",
       {{"d.conf", s + " pool {\n  pool6 {\n"}},
       "d.conf:3: pool6: allowed only in a subnet or shared-network"},
      {"range at top level", {{"d.conf", "range 10.0.0.1;\n"}}, "d.conf:1: range: allowed only in a subnet or pool"},
      {"range at shared-network level",
       {{"d.conf", "shared-network x {\n  range 10.0.0.1;\n}\n"}},
       "d.conf:2: range: allowed only in a subnet or pool"},
      {"subnet inside a subnet",
       {{"d.conf", s + "  subnet 10.0.0.0 netmask 255.255.255.128 {}\n}\n"}},
       "d.conf:2: subnet: allowed only at top level or in a shared-network"},
      {"shared-network inside a shared-network",
       {{"d.conf", "shared-network a {\n group { shared-network b {} }\n}"}},
       "d.conf:2: shared-network: allowed only at top level"},
      {"the same subnet declared twice",
       {{"d.conf", s + " range 10.0.0.1;\n}\n" + s + " range 10.0.0.2;\n}\n"}},
       "d.conf:5: pool name used twice (is a subnet or shared-network declared twice?)"},

      // Includes.
      {"include missing",
       {{"/etc/dhcp/d.conf", "\ninclude \"missing.conf\";\n"}},
       "/etc/dhcp/d.conf:2: include: open /etc/dhcp/missing.conf: no such file or directory"},
      {"error inside an included file names that file",
       {{"d.conf", "include \"a.conf\";\n"}, {"a.conf", "\n\nsubnet 10.0.0.0 netmask 255.255.0.255 {}\n"}},
       "a.conf:3: subnet: bad netmask"},
      {"include loop",
       {{"a.conf", "include \"b.conf\";\n"}, {"b.conf", "\ninclude \"a.conf\";\n"}},
       "b.conf:2: include: include loop: the file is already being read"},
      {"a file including itself",
       {{"a.conf", "include \"a.conf\";\n"}},
       "a.conf:1: include: include loop: the file is already being read"},
      {"an included file closes a block it did not open",
       {{"d.conf", s + "  include \"r.conf\";\n"}, {"r.conf", "range 10.0.0.1;\n}\n"}},
       "r.conf:2: unexpected '}'"},
      {"an included file leaves a block open",
       {{"d.conf", s + "  include \"r.conf\";\n}\n"}, {"r.conf", "pool {\n  range 10.0.0.1;\n"}},
       "r.conf:1: pool: missing '}'"},
  };
  // Every case runs with default Limits, and the case name goes into the failure output because
  // the text alone may not show which case failed. A relative include resolves against the
  // including file's directory, as /etc/dhcp/missing.conf shows, and an error inside an included
  // file names that file and its own line.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c), c.error) << c.name;
}

TEST(ReadErrors, BoundsStopRunawayIncludes) {
  // A chain one deeper than allowed.
  Case deep{"deep", {}, ""};
  // Files "0" to "4" each include the next and "5" is empty, so reading "0" opens five nested
  // includes. With depth 4, file "4" fails because its include would go fifth deep; with depth 5
  // the chain fits.
  for (int i = 0; i <= 4; ++i) deep.files.emplace_back(std::to_string(i), "include \"" + std::to_string(i + 1) + "\";");
  deep.files.emplace_back("5", "");
  Limits limits;
  limits.max_include_depth = 4;
  EXPECT_EQ(ErrorOf(deep, limits), "4:1: include: nested more than 4 deep");
  limits.max_include_depth = 5;
  EXPECT_EQ(ErrorOf(deep, limits), "no error");

  // Each file includes the next one twice: 2^20 includes unless bounded.
  Case fan{"fan", {}, ""};
  // File i includes file i+1 twice, so without a bound file "20" would be reached 2^20 times. The
  // depth of 30 is above the chain's 20 levels, so only max_includes can stop the read.
  for (int i = 0; i < 20; ++i) {
    const std::string next = "\"" + std::to_string(i + 1) + "\"";
    fan.files.emplace_back(std::to_string(i), "include " + next + "; include " + next + ";");
  }
  fan.files.emplace_back("20", "");
  limits = Limits{};
  limits.max_include_depth = 30;
  limits.max_includes = 100;
  // Only the suffix is asserted, so which file makes the 101st include is left open. The error is
  // computed again in the failure message so that a mismatch shows it.
  EXPECT_TRUE(ErrorOf(fan, limits).ends_with(":1: include: more than 100 includes")) << ErrorOf(fan, limits);

  // big.conf holds 2000 '#' characters and no statement, so it can fail only on its size.
  Case big{"big", {{"d.conf", "include \"big.conf\";"}, {"big.conf", std::string(2000, '#')}}, ""};
  limits = Limits{};
  limits.max_file_bytes = 1000;
  // The single 2000-byte file exceeds max_file_bytes of 1000, and the error is placed at the
  // include line in d.conf that named it.
  EXPECT_EQ(ErrorOf(big, limits), "d.conf:1: include: read big.conf: larger than 1000 bytes");
  limits = Limits{};
  limits.max_total_bytes = 1500;
  // With only the total bounded, d.conf's 20 bytes plus big.conf's 2000 pass 1500. The error then
  // names the total instead of a single file.
  EXPECT_EQ(ErrorOf(big, limits), "d.conf:1: include: the files together are larger than 1500 bytes");
}

TEST(ReadErrors, NeverQuoteTheFileContent) {
  // Each configuration goes wrong next to, or inside, a secret; no error may carry the secret's text.
  constexpr std::string_view kSecret = "K3yM4t3r14L";
  const std::string secret(kSecret);
  // Each text puts the secret where a lexer or parser error is raised. That can be inside an
  // unterminated string, as an unknown statement, as an address, netmask or prefix length, as a
  // name, beside a name declared twice, or before a stray '}'.
  const std::string conf[] = {
      "key k {\n  algorithm hmac-sha256;\n  secret \"" + secret + "\";\n}\nsubnet 10.0.0.0 netmask 255.255.0.255 {}\n",
      "key k {\n  secret \"" + secret + "\n}\n",
      "key k {\n  secret " + secret + ";\n",
      "secret " + secret,
      secret + " " + secret,
      "subnet 10.0.0.0 netmask 255.255.255.0 {\n  " + secret + "\n}\n",
      "subnet 10.0.0.0 netmask 255.255.255.0 {\n  " + secret + " {\n",
      "subnet " + secret + " netmask 255.255.255.0 {}\n",
      "subnet 10.0.0.0 netmask " + secret + " {}\n",
      "subnet6 2001:db8::/" + secret + " {}\n",
      "subnet 10.0.0.0 netmask 255.255.255.0 { range " + secret + "; }\n",
      "subnet 10.0.0.0 netmask 255.255.255.0 { range 10.0.0.1 " + secret + "; }\n",
      "subnet 10.0.0.0 netmask 255.255.255.0 { range 10.0.0.1 10.0.0.2 " + secret + "; }\n",
      "subnet6 2001:db8::/64 { range6 2001:db8::1 " + secret + "; }\n",
      "subnet6 2001:db8::/64 { prefix6 2001:db8:1:: 2001:db8:2:: /" + secret + "; }\n",
      "shared-network " + secret + "\n",
      "shared-network \"" + secret + "\" { pool { range 10.0.0.1; } }\nshared-network \"" + secret +
          "\" { pool { range 10.0.0.2; } }\nsubnet 10.0.0.0 netmask 255.255.255.0 { range 10.0.0.3; }\n"
          "subnet 10.0.0.0 netmask 255.255.255.0 { range 10.0.0.4; }\n",
      "include " + secret + ";\n",
      "group " + secret + " " + secret + " {}\n",
      "\"" + secret + "\" }\n",
  };
  for (const std::string& text : conf) {
    // Each text is read alone as d.conf with default Limits.
    const std::string error = ErrorOf(Case{"", {{"d.conf", text}}, ""});
    EXPECT_NE(error, "no error") << text;
    // Searching for the raw secret catches any quote of it, including one inside a longer word or
    // address.
    EXPECT_EQ(error.find(kSecret), std::string::npos) << error;
    // Even an error that reveals nothing of the content must still locate itself by file.
    EXPECT_TRUE(error.starts_with("d.conf:")) << error;
  }
}

}  // namespace
}  // namespace dhcpconf
