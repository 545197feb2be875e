/*
 * Tests the CSV, JSON and text renderings of a pool table built from fake gathered samples: CSV
 * quoting and line ends, JSON escaping, exact figures and nulls for unknown values, and column
 * alignment in the text table.
 */
#include "pools/data_forms.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gathered.hpp"
#include "pools/text_table.hpp"

using pools_test::FakePool;
using pools_test::GatherOf;
using pools_test::SamplesOf;
using testing::HasSubstr;

TEST(PoolsCsv, QuotesOnlyWhatNeedsIt) {
  // A field with a comma, a quote, CR or LF is quoted, with inner quotes doubled; a leading = is
  // left as it is.
  const struct {
    std::string name;
    std::string field;
  } cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"=SUM(A1)", "=SUM(A1)"},  // written as it is: the CSV says what the metrics say
  };
  for (const auto& c : cases) {
    // One active address of four gives used 1, free 3 and used_ratio 0.25; the unknown peer_free
    // and failover peer become empty fields, and each row ends in CRLF.
    const FakePool p{.pool = c.name, .size = 4, .states = {{"active", 1}, {"untouched", 3}}, .free = 3};
    const std::string csv = pools::RenderCsv(pools::TableOf(GatherOf(SamplesOf({p})), 0));
    EXPECT_EQ(csv,
              "pool,shared_network,type,subnet,ranges,failover_peer,size,used,free,peer_free,backup,abandoned,touched,"
              "used_ratio\r\n" +
                  c.field + ",,ipv4,10.0.0.0/24,10.0.0.10-10.0.0.20,,4,1,3,,0,0,0,0.25\r\n")
        << c.name;
  }
}

TEST(PoolsJson, VersionedObjectWithExactFigures) {
  const FakePool p{.pool = "<lan>",
                   .shared_network = "\"net\"",
                   .size = 3,
                   .states = {{"active", 1}, {"backup", 1}, {"untouched", 1}},
                   .free = 0,
                   .peer_free = 1,
                   .failover_peer = "fo"};
  // The file changed at 1700000000 and the table is taken at 1700000030.5, so age_seconds is 30.5;
  // used_ratio 1/3 is printed to full double precision.
  const auto table = pools::TableOf(
      GatherOf(SamplesOf({p}, {{"dhcpd_leases_failover_role", {{"peer", "fo"}, {"role", "primary"}}},
                               {"dhcpd_leases_failover_state", {{"peer", "fo"}, {"side", "my"}, {"state", "normal"}}},
                               {"dhcpd_leases_stats_filetime", {}, 1700000000},
                               {"dhcpd_leases_stats_scrape_errors_total", {}, 0}})),
      1700000030.5);
  // No partner-side state sample exists, so partner_state is empty; backup is counted apart from
  // used.
  EXPECT_EQ(pools::RenderJson(table),
            "{\"schema\":1,\"time\":1700000030.5,"
            "\"lease_file\":{\"changed\":1700000000,\"age_seconds\":30.5,\"read_errors\":0,\"last_read_failed\":false},"
            "\"failover\":[{\"peer\":\"fo\",\"role\":\"primary\",\"state\":\"normal\",\"partner_state\":\"\"}],"
            "\"pools\":[\n{\"pool\":\"\\u003clan\\u003e\",\"shared_network\":\"\\\"net\\\"\",\"type\":\"ipv4\","
            "\"subnet\":\"10.0.0.0/24\",\"ranges\":\"10.0.0.10-10.0.0.20\",\"failover_peer\":\"fo\",\"size\":3,"
            "\"used\":1,\"free\":0,\"peer_free\":1,\"backup\":1,\"abandoned\":0,\"touched\":0,"
            "\"used_ratio\":0.3333333333333333}]}\n");
}

TEST(PoolsJson, NullsForWhatIsNotKnown) {
  // No file time, no peer_free and no failover samples: each unknown comes out as null or as an
  // empty array.
  const FakePool p{.pool = "lan", .size = 1, .states = {{"untouched", 1}}, .free = 1};
  const std::string json = pools::RenderJson(pools::TableOf(GatherOf(SamplesOf({p})), 5));
  EXPECT_THAT(json, HasSubstr("\"changed\":null,\"age_seconds\":null"));
  EXPECT_THAT(json, HasSubstr("\"peer_free\":null"));
  EXPECT_THAT(json, HasSubstr("\"failover\":[]"));
}

TEST(PoolsText, AlignedColumnsOneLinePerPool) {
  // büro is four characters but five bytes in UTF-8, and the rows pad it to the same 24 columns as
  // guests plus wifi, so widths count characters; 200 of 254 is 78.74%, shown as 78.7, and an
  // unknown peer free shows as -.
  const FakePool a{.pool = "büro", .size = 254, .states = {{"active", 200}, {"untouched", 54}}, .free = 54};
  const FakePool b{
      .pool = "guests", .shared_network = "wifi", .size = 10, .states = {{"active", 1}}, .free = 9, .peer_free = 3};
  const std::string text = pools::RenderText(pools::TableOf(GatherOf(SamplesOf({a, b})), 0));
  EXPECT_THAT(text, HasSubstr("Lease file not read; read errors: 0\n\n"));
  EXPECT_THAT(text,
              HasSubstr("POOL    SHARED NETWORK  TYPE  SIZE  USED  FREE  PEER FREE  BACKUP  ABANDONED  USED %\n"
                        "büro                    ipv4   254   200    54          -       0          0    78.7\n"
                        "guests  wifi            ipv4    10     1     9          3       0          0    10.0\n"));
}
