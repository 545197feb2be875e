/*
 * Tests ServeFile against one fixture file of 26 letters whose modification time is pinned. Each
 * test goes through the Serve helper, which builds a Request for a fixed URL and lets a test serve
 * another file instead. A table test walks the conditional headers and byte ranges, checking
 * status, body, Content-Range and which entity headers appear for each status. Further tests cover
 * HEAD lengths, multipart answers to several ranges, content type by extension or content, error
 * pages by kind of failure, and an empty file.
 */
#include "http/static_file.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace http {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kMtime = 1136214245;  // Mon, 02 Jan 2006 15:04:05 GMT
// kLastModified must render kMtime exactly, since responses are expected to carry it back in
// Last-Modified; kEarlier and kLater sit one second either side for the before/after comparisons.
constexpr const char* kLastModified = "Mon, 02 Jan 2006 15:04:05 GMT";
constexpr const char* kEarlier = "Mon, 02 Jan 2006 15:04:04 GMT";
constexpr const char* kLater = "Mon, 02 Jan 2006 15:04:06 GMT";
// 26 bytes, so each range below reads as offsets into the alphabet, e.g. bytes 21-25 are "vwxyz".
const std::string kContent = "abcdefghijklmnopqrstuvwxyz";

class StaticFile : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.Write("icon.png", kContent);
    // Setting both access and modification time makes Last-Modified fixed; a failing utime aborts
    // SetUp so no case runs against the real write time.
    utimbuf times{kMtime, kMtime};
    ASSERT_EQ(utime(file_.c_str(), &times), 0);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps teardown from throwing even if the file is gone.
    fs::permissions(file_, fs::perms::owner_all, ec);
  }

  Response Serve(const std::string& method, std::map<std::string, std::string> headers = {},
                 std::optional<fs::path> path = std::nullopt) {
    Request req;
    req.method = method;
    // The URL is the same for every request and ends in .ico, yet image/png is expected, so the
    // type comes from the served file's path, not the request.
    req.target = req.path = "/favicon.ico";
    // Headers come from a std::map, so they are added in key order, not in the order a case lists
    // them.
    for (auto& [k, v] : headers) req.headers.push_back(Header{k, v});
    Response res;
    // An explicit path replaces the fixture file while the request stays the same.
    ServeFile((path ? *path : file_).string(), req, res);
    return res;
  }

  test_support::TempDir dir_;
  fs::path file_;
};

struct Case {
  const char* name;
  const char* method;
  std::map<std::string, std::string> headers;
  int status;
  std::string body;
  const char* content_range;  // nullptr: no such header
};

TEST_F(StaticFile, ConditionalAndRangeTable) {
  // Rows also pin precedence: If-Match * passes before If-Unmodified-Since is looked at, a failing
  // If-Unmodified-Since gives 412 before If-None-Match, a non-matching If-None-Match makes
  // If-Modified-Since ignored, and If-None-Match * answers 304 before any Range. For bytes=-5 on
  // 26 bytes the start is 26-5=21, hence "bytes 21-25/26"; two ranges whose lengths add up past
  // the file size fall back to a full 200.
  const Case cases[] = {
      {"plain GET", "GET", {}, 200, kContent, nullptr},
      {"IMS equal", "GET", {{"If-Modified-Since", kLastModified}}, 304, "", nullptr},
      {"IMS later", "GET", {{"If-Modified-Since", kLater}}, 304, "", nullptr},
      {"IMS earlier", "GET", {{"If-Modified-Since", kEarlier}}, 200, kContent, nullptr},
      {"IMS unparsable", "GET", {{"If-Modified-Since", "yesterday"}}, 200, kContent, nullptr},
      {"IMS ignored for POST", "POST", {{"If-Modified-Since", kLastModified}}, 200, kContent, nullptr},
      {"INM star", "GET", {{"If-None-Match", "*"}}, 304, "", nullptr},
      {"INM star on POST", "POST", {{"If-None-Match", "*"}}, 412, "", nullptr},
      {"INM other tag wins over IMS",
       "GET",
       {{"If-None-Match", "\"v1\""}, {"If-Modified-Since", kLastModified}},
       200,
       kContent,
       nullptr},
      {"IM other tag", "GET", {{"If-Match", "\"v1\", W/\"v2\""}}, 412, "", nullptr},
      {"IM star", "GET", {{"If-Match", "*"}}, 200, kContent, nullptr},
      {"IM star wins over IUS", "GET", {{"If-Match", "*"}, {"If-Unmodified-Since", kEarlier}}, 200, kContent, nullptr},
      {"IUS earlier", "GET", {{"If-Unmodified-Since", kEarlier}}, 412, "", nullptr},
      {"IUS equal", "GET", {{"If-Unmodified-Since", kLastModified}}, 200, kContent, nullptr},
      {"IUS fails before INM", "GET", {{"If-Unmodified-Since", kEarlier}, {"If-None-Match", "*"}}, 412, "", nullptr},
      {"range first ten", "GET", {{"Range", "bytes=0-9"}}, 206, "abcdefghij", "bytes 0-9/26"},
      {"range suffix", "GET", {{"Range", "bytes=-5"}}, 206, "vwxyz", "bytes 21-25/26"},
      {"range open end", "GET", {{"Range", "bytes=20-"}}, 206, "uvwxyz", "bytes 20-25/26"},
      {"range end clamped", "GET", {{"Range", "bytes=24-100"}}, 206, "yz", "bytes 24-25/26"},
      {"range suffix longer than file", "GET", {{"Range", "bytes=-100"}}, 206, kContent, "bytes 0-25/26"},
      {"range past end dropped", "GET", {{"Range", "bytes=30-, 1-2"}}, 206, "bc", "bytes 1-2/26"},
      {"range no overlap", "GET", {{"Range", "bytes=26-30"}}, 416, "invalid range: failed to overlap\n", "bytes */26"},
      {"range malformed", "GET", {{"Range", "bytes=a-b"}}, 416, "invalid range\n", nullptr},
      {"range reversed", "GET", {{"Range", "bytes=5-1"}}, 416, "invalid range\n", nullptr},
      {"range other unit", "GET", {{"Range", "items=0-1"}}, 416, "invalid range\n", nullptr},
      {"ranges larger than file", "GET", {{"Range", "bytes=0-25,0-25"}}, 200, kContent, nullptr},
      {"If-Range date matches",
       "GET",
       {{"Range", "bytes=0-1"}, {"If-Range", kLastModified}},
       206,
       "ab",
       "bytes 0-1/26"},
      {"If-Range date differs", "GET", {{"Range", "bytes=0-1"}, {"If-Range", kEarlier}}, 200, kContent, nullptr},
      {"If-Range entity tag", "GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"v1\""}}, 200, kContent, nullptr},
      {"INM star beats range", "GET", {{"Range", "bytes=0-1"}, {"If-None-Match", "*"}}, 304, "", nullptr},
      {"HEAD", "HEAD", {}, 200, "", nullptr},
      {"HEAD range", "HEAD", {{"Range", "bytes=0-9"}}, 206, "", "bytes 0-9/26"},
  };
  for (const auto& c : cases) {
    // Labels any failure with the row's name so rows in the loop can be told apart.
    SCOPED_TRACE(c.name);
    const auto res = Serve(c.method, c.headers);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    // An absent header and an empty one compare alike here, so a nullptr row requires no
    // Content-Range value.
    EXPECT_EQ(res.HeaderValue("Content-Range"), c.content_range ? c.content_range : "");
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(res.HeaderValue("Content-Type"), "image/png");
      EXPECT_EQ(res.HeaderValue("Accept-Ranges"), "bytes");
      EXPECT_EQ(res.HeaderValue("Last-Modified"), kLastModified);
    }
    // Not-modified answers keep Last-Modified but carry no Content-Type.
    if (c.status == 304) {
      EXPECT_TRUE(res.HeaderValue("Content-Type").empty());
      EXPECT_EQ(res.HeaderValue("Last-Modified"), kLastModified);
    }
    // Range errors are plain-text pages and drop the file's Last-Modified.
    if (c.status == 416) {
      EXPECT_EQ(res.HeaderValue("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_TRUE(res.HeaderValue("Last-Modified").empty());
    }
  }
}

TEST_F(StaticFile, HeadCarriesTheLengthTheGetWouldHave) {
  // HEAD has no body, yet Content-Length matches the GET: 26 for the whole file and 10 for bytes
  // 0-9 (9-0+1).
  EXPECT_EQ(Serve("HEAD").HeaderValue("Content-Length"), "26");
  EXPECT_EQ(Serve("HEAD", {{"Range", "bytes=0-9"}}).HeaderValue("Content-Length"), "10");
}

TEST_F(StaticFile, SeveralRangesAreMultipart) {
  const auto res = Serve("GET", {{"Range", "bytes=0-1, 4-5"}});
  ASSERT_EQ(res.status, 206);
  const std::string type(res.HeaderValue("Content-Type"));
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const std::string b = type.substr(prefix.size());
  // The boundary's value is not fixed, so only its length is checked and the expected body is
  // rebuilt around it.
  EXPECT_EQ(b.size(), 60u);
  // Each part has its own Content-Range and the file's type, parts are separated by CRLF, and the
  // body ends with the boundary followed by "--".
  const std::string want = "--" + b + "\r\nContent-Range: bytes 0-1/26\r\nContent-Type: image/png\r\n\r\nab\r\n--" + b +
                           "\r\nContent-Range: bytes 4-5/26\r\nContent-Type: image/png\r\n\r\nef\r\n--" + b + "--\r\n";
  EXPECT_EQ(res.body, want);
  // With multipart the ranges live in the parts, so there is no top-level Content-Range.
  EXPECT_TRUE(res.HeaderValue("Content-Range").empty());
}

TEST_F(StaticFile, ContentTypeFromExtensionOrContent) {
  // "notes" has no extension, so its type must come from its content; PIC.PNG shows extension
  // matching ignores case.
  const auto text = dir_.path() / "notes";
  std::ofstream(text) << "hello\n";
  EXPECT_EQ(Serve("GET", {}, text).HeaderValue("Content-Type"), "text/plain; charset=utf-8");
  const auto upper = dir_.path() / "PIC.PNG";
  std::ofstream(upper) << "x";
  EXPECT_EQ(Serve("GET", {}, upper).HeaderValue("Content-Type"), "image/png");
}

TEST_F(StaticFile, FailuresByKind) {
  struct Failure {
    const char* name;
    fs::path path;
    int status;
    const char* body;
  };
  // A symlink to itself cannot be resolved and is expected to give 500, unlike a missing file's
  // 404.
  fs::create_symlink(dir_.path() / "loop", dir_.path() / "loop");
  std::vector<Failure> failures = {
      {"missing", dir_.path() / "absent.png", 404, "404 page not found\n"},
      {"missing directory", dir_.path() / "no" / "icon.png", 404, "404 page not found\n"},
      {"component not a directory", file_ / "x.png", 404, "404 page not found\n"},
      {"a directory", dir_.path(), 404, "404 page not found\n"},
      {"symlink loop", dir_.path() / "loop", 500, "500 Internal Server Error\n"},
  };
  if (geteuid() != 0) {  // permissions do not stop root
    const auto locked = dir_.path() / "locked.png";
    std::ofstream(locked) << "x";
    // With no permission bits the open fails for a non-root user, which is mapped to 403.
    fs::permissions(locked, fs::perms::none);
    failures.push_back({"no permission", locked, 403, "403 Forbidden\n"});
  }
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    const auto res = Serve("GET", {}, f.path);
    EXPECT_EQ(res.status, f.status);
    EXPECT_EQ(res.body, f.body);
    // Every error page is plain text with nosniff, whatever the status.
    EXPECT_EQ(res.HeaderValue("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res.HeaderValue("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(StaticFile, EmptyFile) {
  const auto empty = dir_.path() / "empty.png";
  // Flushing the temporary stream creates the file with zero length.
  std::ofstream(empty).flush();
  auto res = Serve("GET", {}, empty);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
  res = Serve("GET", {{"Range", "bytes=0-"}}, empty);
  EXPECT_EQ(res.status, 416);
  EXPECT_EQ(res.HeaderValue("Content-Range"), "bytes */0");
}

}  // namespace
}  // namespace http
