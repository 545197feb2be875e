/*
 * Tests that RenderPage turns a PoolTable into a page that escapes every name taken from the
 * metrics and the server name, fetches and runs nothing, and lists one row per pool, fullest
 * first. Hostile builds a table from fake samples whose pool, shared network and failover peer
 * hold markup. Between cuts out the text between two markers, so a test can look at just the
 * stylesheet or the table body. Each test renders its own page and shares no state with the
 * others.
 */
#include "pools/html_page.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>

#include "base/base64.hpp"
#include "gathered.hpp"

using pools_test::FakePool;
using pools_test::GatherOf;
using pools_test::SamplesOf;
using testing::HasSubstr;
using testing::Not;

namespace {

// Two pools: "evil" is 5 of 10 active (50%) and "lan" 1 of 10 (10%), so evil's row comes first.
// The failover role sample gives the page a peer name to escape, and file time 940 against now
// 1000 gives an age of 60 seconds.
pools::PoolTable Hostile() {
  const FakePool evil{.pool = "<script>alert(1)</script>",
                      .shared_network = "a&b \"q\" 'x'",
                      .size = 10,
                      .states = {{"active", 5}},
                      .free = 5};
  // Only lan sets peer_free, so its row shows a peer figure (0) while evil's shows a dash.
  const FakePool fine{.pool = "lan", .size = 10, .states = {{"active", 1}}, .free = 9, .peer_free = 0};
  auto samples =
      SamplesOf({evil, fine}, {{"dhcpd_leases_failover_role", {{"peer", "<b>peer</b>"}, {"role", "primary"}}},
                               {"dhcpd_leases_stats_filetime", {}, 940}});
  return pools::TableOf(GatherOf(samples), 1000);
}

// Returns empty when open is absent. If close is absent, b is npos and the length passed to substr
// is huge, so substr takes everything up to the end of s.
std::string Between(const std::string& s, std::string_view open, std::string_view close) {
  const auto a = s.find(open);
  if (a == std::string::npos) return {};
  const auto b = s.find(close, a + open.size());
  return s.substr(a + open.size(), b - a - open.size());
}

}  // namespace

TEST(PoolsPage, EscapesEveryNameItShows) {
  // The server name carries markup too, so the title's escaping is checked.
  const std::string page = pools::RenderPage(Hostile(), "tarn<wick>");
  EXPECT_THAT(page, Not(HasSubstr("<script")));
  EXPECT_THAT(page, Not(HasSubstr("<b>peer")));
  EXPECT_THAT(page, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
  // Double quotes become &quot; and single quotes &#39;, so names are also fit to sit inside
  // attribute values.
  EXPECT_THAT(page, HasSubstr("<td>a&amp;b &quot;q&quot; &#39;x&#39;</td>"));
  EXPECT_THAT(page, HasSubstr("<title>tarn&lt;wick&gt;: pools</title>"));
  EXPECT_EQ(pools::EscapeHtml("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

TEST(PoolsPage, SelfContainedUnderItsOwnPolicy) {
  const std::string page = pools::RenderPage(Hostile(), "tarnwick");
  // Nothing to fetch, nothing to run, no inline style attribute the policy would block.
  for (const char* banned : {"<script", " style=", "src=", "http:", "https:", "<link", "@import", "url("}) {
    EXPECT_THAT(page, Not(HasSubstr(banned))) << banned;
  }
  // The stylesheet is hashed exactly as it stands between its tags. Any change to one byte of it
  // changes the hash, and the policy must name that new hash or the browser drops the style.
  const std::string style = Between(page, "<style>", "</style>");
  ASSERT_FALSE(style.empty());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int n = 0;
  // EVP_Digest returns 1 on success and sets n to the digest length, 32 bytes for SHA-256.
  ASSERT_EQ(EVP_Digest(style.data(), style.size(), digest.data(), &n, EVP_sha256(), nullptr), 1);
  const std::string hash = base::EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest.data()), n));
  EXPECT_THAT(pools::PageSecurityPolicy(), HasSubstr("style-src 'sha256-" + hash + "'"));
  EXPECT_THAT(pools::PageSecurityPolicy(), HasSubstr("default-src 'none'"));
}

TEST(PoolsPage, OneRowPerPoolFullestFirstWithBarAndFacts) {
  const std::string page = pools::RenderPage(Hostile(), "tarnwick");
  const std::string body = Between(page, "<tbody>", "</tbody>");
  // Two pools give three newlines: one after the tbody tag and one after each row.
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 3);  // after <tbody> and after each row
  // Evil's row (50% used) must come before lan's (10% used).
  EXPECT_LT(body.find("alert"), body.find("lan"));
  // The meter shows the used share on a 0-100 scale with two decimals, 5 of 10 giving 50.00. It is
  // followed by the shared network cell, escaped.
  EXPECT_THAT(body, HasSubstr("<meter min=\"0\" max=\"100\" low=\"80\" high=\"90\" optimum=\"0\" value=\"50.00\">50.0%"
                              "</meter> 50.0</td><td>a&amp;b"));
  // The peer's share: a figure with failover, a dash without.
  EXPECT_THAT(body, HasSubstr("<td class=\"n\">9</td><td class=\"n\">0</td>"));
  EXPECT_THAT(body, HasSubstr("<td class=\"n\">5</td><td class=\"n\">-</td>"));
  EXPECT_THAT(page, HasSubstr("this server is primary"));
  // 1000 minus file time 940.
  EXPECT_THAT(page, HasSubstr("(60 s ago)"));
  EXPECT_THAT(page, HasSubstr("Read errors since start: 0"));
}

TEST(PoolsPage, SaysWhenNothingIsCountedOrTheFileWasNeverRead) {
  // An empty gather at time 0 has no rows, no file time and no failover sample, and each absence
  // gets its own sentence.
  const std::string page = pools::RenderPage(pools::TableOf(GatherOf({}), 0), "tarnwick");
  EXPECT_THAT(page, HasSubstr("No pools are counted."));
  EXPECT_THAT(page, HasSubstr("not read yet"));
  EXPECT_THAT(page, HasSubstr("No failover"));
}
