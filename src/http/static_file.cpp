#include "http/static_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/read_at.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "http/content_type.hpp"
#include "http/error_reply.hpp"
#include "http/http_date.hpp"

namespace http {
namespace {

enum class Cond { kNone, kTrue, kFalse };

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
  [[nodiscard]] std::string ContentRange(std::int64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
  }
};

// Optional white space, as HTTP allows it around list members and range bounds.
constexpr std::string_view kOws = " \t";

void ErrorForErrno(Response& response, int err) {
  if (err == ENOENT || err == ENOTDIR) {
    PlainError(response, 404, "404 page not found");
  } else if (err == EACCES || err == EPERM) {
    PlainError(response, 403, "403 Forbidden");
  } else {
    PlainError(response, 500, "500 Internal Server Error");
  }
}

// An error reply in place of the file: validators of the file must not go with it.
void ServeError(Response& response, int status, std::string_view text) {
  response.RemoveHeader("Last-Modified");
  response.RemoveHeader("ETag");
  PlainError(response, status, text);
}

// Reads one entity tag off the front of s ("\"x\"" or "W/\"x\""); empty when s holds none.
std::string_view ScanEtag(std::string_view s, std::string_view& rest) {
  s = base::Trim(s, kOws);
  std::size_t start = 0;
  if (s.starts_with("W/")) start = 2;
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      rest = s.substr(i + 1);
      return s.substr(0, i + 1);
    }
    if (c != 0x21 && (c < 0x23 || c == 0x7F)) return {};
  }
  return {};
}

// If-Match and If-None-Match over the file's entity tag. This responder sends none, so only "*"
// can match; the list is read up to its first malformed member, as a strict reader stops there.
bool EtagListHasStar(std::string_view list) {
  for (;;) {
    list = base::Trim(list, kOws);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    std::string_view rest;
    if (ScanEtag(list, rest).empty()) return false;
    list = rest;
  }
}

Cond CheckIfMatch(const Request& request) {
  const auto im = request.HeaderValue("If-Match");
  if (im.empty()) return Cond::kNone;
  return EtagListHasStar(im) ? Cond::kTrue : Cond::kFalse;
}

Cond CheckIfNoneMatch(const Request& request) {
  const auto inm = request.HeaderValue("If-None-Match");
  if (inm.empty()) return Cond::kNone;
  return EtagListHasStar(inm) ? Cond::kFalse : Cond::kTrue;
}

bool GetOrHead(const Request& request) { return request.method == "GET" || request.method == "HEAD"; }

Cond CheckIfUnmodifiedSince(const Request& request, std::time_t modtime) {
  const auto ius = request.HeaderValue("If-Unmodified-Since");
  if (ius.empty() || modtime == 0) return Cond::kNone;
  const auto t = ParseHTTPDate(ius);
  if (!t) return Cond::kNone;
  return modtime <= *t ? Cond::kTrue : Cond::kFalse;
}

Cond CheckIfModifiedSince(const Request& request, std::time_t modtime) {
  if (!GetOrHead(request)) return Cond::kNone;
  const auto ims = request.HeaderValue("If-Modified-Since");
  if (ims.empty() || modtime == 0) return Cond::kNone;
  const auto t = ParseHTTPDate(ims);
  if (!t) return Cond::kNone;
  return modtime <= *t ? Cond::kFalse : Cond::kTrue;
}

Cond CheckIfRange(const Request& request, std::time_t modtime) {
  if (!GetOrHead(request)) return Cond::kNone;
  const auto ir = request.HeaderValue("If-Range");
  if (ir.empty()) return Cond::kNone;
  std::string_view rest;
  if (!ScanEtag(ir, rest).empty()) return Cond::kFalse;  // no entity tag of ours can equal it
  const auto t = ParseHTTPDate(ir);
  if (!t || modtime == 0) return Cond::kFalse;
  return modtime == *t ? Cond::kTrue : Cond::kFalse;
}

void NotModified(Response& response) {
  response.RemoveHeader("Content-Type");
  response.RemoveHeader("Content-Length");
  response.RemoveHeader("Content-Encoding");
  response.status = 304;
  response.body.clear();
}

std::optional<std::int64_t> ParseInt(std::string_view s) {
  std::int64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

enum class RangeError { kNone, kInvalid, kNoOverlap };

// "bytes=a-b, c-, -d" against a file of size bytes. Ranges starting past the end are dropped;
// if that leaves none, nothing overlaps.
RangeError ParseRanges(std::string_view header, std::int64_t size, std::vector<ByteRange>& out) {
  out.clear();
  if (header.empty()) return RangeError::kNone;
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return RangeError::kInvalid;
  header.remove_prefix(kPrefix.size());
  bool no_overlap = false;
  for (;;) {
    const auto comma = header.find(',');
    const auto spec = base::Trim(header.substr(0, comma), kOws);
    if (!spec.empty()) {
      const auto dash = spec.find('-');
      if (dash == std::string_view::npos) return RangeError::kInvalid;
      const auto first = base::Trim(spec.substr(0, dash), kOws);
      const auto last = base::Trim(spec.substr(dash + 1), kOws);
      ByteRange r;
      if (first.empty()) {
        // The last n bytes.
        if (last.empty() || last.front() == '-') return RangeError::kInvalid;
        auto n = ParseInt(last);
        if (!n || *n < 0) return RangeError::kInvalid;
        if (*n > size) *n = size;
        r.start = size - *n;
        r.length = size - r.start;
      } else {
        auto start = ParseInt(first);
        if (!start || *start < 0) return RangeError::kInvalid;
        if (*start >= size) {
          no_overlap = true;
          if (comma == std::string_view::npos) break;
          header.remove_prefix(comma + 1);
          continue;
        }
        r.start = *start;
        if (last.empty()) {
          r.length = size - r.start;
        } else {
          auto end = ParseInt(last);
          if (!end || r.start > *end) return RangeError::kInvalid;
          if (*end >= size) *end = size - 1;
          r.length = *end - r.start + 1;
        }
      }
      out.push_back(r);
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (no_overlap && out.empty()) return RangeError::kNoOverlap;
  return RangeError::kNone;
}

bool ReadAt(int fd, std::int64_t offset, std::int64_t length, std::string& out) {
  const auto old = out.size();
  out.resize(old + static_cast<std::size_t>(length));
  const ssize_t n = base::ReadAt(fd, static_cast<std::uint64_t>(offset),
                                 std::span<char>(out.data() + old, static_cast<std::size_t>(length)));
  return n == length;  // short: an error, or the file shrank under us
}

std::string RandomBoundary() {
  unsigned char raw[30];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      // No entropy source: a boundary only needs to be absent from the parts, and the parts are
      // image bytes framed by this text, so fall back to a time-derived one.
      const auto t = static_cast<std::uint64_t>(std::time(nullptr));
      for (std::size_t i = got; i < sizeof raw; ++i)
        raw[i] = static_cast<unsigned char>((t >> ((i % 8) * 8)) ^ (i * 131));
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

// The file to serve, open, with what the validators and ranges need of it.
struct OpenFile {
  base::UniqueFd fd;
  std::time_t modtime = 0;
  std::int64_t size = 0;
};

// Opens path as a regular file; otherwise answers with the error and returns nothing.
std::optional<OpenFile> Open(const std::string& path, Response& response) {
  OpenFile f;
  f.fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.fd) {
    ErrorForErrno(response, errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(f.fd.fd(), &st) != 0) {
    ErrorForErrno(response, errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    // A directory or device where a file was expected: there is no such file to serve.
    PlainError(response, 404, "404 page not found");
    return std::nullopt;
  }
  f.modtime = st.st_mtim.tv_sec;
  f.size = static_cast<std::int64_t>(st.st_size);
  return f;
}

// Evaluates the preconditions, strongest first; true when they decided the reply (412 or 304).
bool AnsweredByPreconditions(const Request& request, std::time_t modtime, Response& response) {
  Cond c = CheckIfMatch(request);
  if (c == Cond::kNone) c = CheckIfUnmodifiedSince(request, modtime);
  if (c == Cond::kFalse) {
    response.status = 412;
    response.body.clear();
    return true;
  }
  switch (CheckIfNoneMatch(request)) {
    case Cond::kFalse:
      if (GetOrHead(request)) {
        NotModified(response);
      } else {
        response.status = 412;
        response.body.clear();
      }
      return true;
    case Cond::kNone:
      if (CheckIfModifiedSince(request, modtime) == Cond::kFalse) {
        NotModified(response);
        return true;
      }
      return false;
    case Cond::kTrue: return false;
  }
  return false;
}

// The handler's Content-Type, else one from the extension, else one sniffed from the first 512
// bytes; set on the response. Nothing when the file could not be read (the reply is then a 500).
std::optional<std::string> ContentType(std::string_view path, const OpenFile& f, Response& response) {
  std::string ctype(response.HeaderValue("Content-Type"));
  if (!ctype.empty()) return ctype;
  ctype = TypeByExtension(path);
  if (ctype.empty()) {
    std::string head;
    if (!ReadAt(f.fd.fd(), 0, std::min<std::int64_t>(f.size, 512), head)) {
      ServeError(response, 500, "500 Internal Server Error");
      return std::nullopt;
    }
    ctype = DetectContentType(head);
  }
  response.SetHeader("Content-Type", ctype);
  return ctype;
}

// The ranges to send: none for the whole file. False when the Range header cannot be satisfied
// (the reply is then a 416). A Range that If-Range does not allow is ignored.
bool RangesToSend(const Request& request, std::int64_t size, std::time_t modtime, Response& response,
                  std::vector<ByteRange>& ranges) {
  std::string_view header = request.HeaderValue("Range");
  if (!header.empty() && CheckIfRange(request, modtime) == Cond::kFalse) header = {};
  switch (ParseRanges(header, size, ranges)) {
    case RangeError::kNoOverlap:
      response.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      ServeError(response, 416, "invalid range: failed to overlap");
      return false;
    case RangeError::kInvalid: ServeError(response, 416, "invalid range"); return false;
    case RangeError::kNone: break;
  }
  std::int64_t total = 0;
  for (const auto& r : ranges) total += r.length;
  if (total > size) ranges.clear();  // asking for more than the whole file: send the whole file
  return true;
}

// 200 with the whole file; false when it could not be read.
bool SendWhole(const OpenFile& f, bool head_only, Response& response) {
  response.status = 200;
  if (head_only) {
    response.SetHeader("Content-Length", std::to_string(f.size));
    return true;
  }
  return ReadAt(f.fd.fd(), 0, f.size, response.body);
}

// 206 with one range; false when it could not be read.
bool SendRange(const OpenFile& f, const ByteRange& r, bool head_only, Response& response) {
  response.status = 206;
  response.SetHeader("Content-Range", r.ContentRange(f.size));
  if (head_only) {
    response.SetHeader("Content-Length", std::to_string(r.length));
    return true;
  }
  return ReadAt(f.fd.fd(), r.start, r.length, response.body);
}

// 206 with a multipart/byteranges body, one part per range; false when a part could not be read.
bool SendMultipart(const OpenFile& f, const std::vector<ByteRange>& ranges, const std::string& ctype,
                   Response& response) {
  response.status = 206;
  const std::string boundary = RandomBoundary();
  response.SetHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
  std::string& body = response.body;
  bool ok = true;
  for (std::size_t i = 0; i < ranges.size() && ok; ++i) {
    body += i == 0 ? "--" : "\r\n--";
    body += boundary;
    body += "\r\nContent-Range: ";
    body += ranges[i].ContentRange(f.size);
    body += "\r\nContent-Type: ";
    body += ctype;
    body += "\r\n\r\n";
    ok = ReadAt(f.fd.fd(), ranges[i].start, ranges[i].length, body);
  }
  body += "\r\n--" + boundary + "--\r\n";
  return ok;
}

}  // namespace

void ServeFile(std::string_view path, const Request& request, Response& response) {
  const auto f = Open(std::string(path), response);
  if (!f) return;
  if (f->modtime != 0) response.SetHeader("Last-Modified", FormatHTTPDate(f->modtime));
  if (AnsweredByPreconditions(request, f->modtime, response)) return;

  const auto ctype = ContentType(path, *f, response);
  if (!ctype) return;
  std::vector<ByteRange> ranges;
  if (!RangesToSend(request, f->size, f->modtime, response, ranges)) return;

  const bool head_only = request.method == "HEAD";
  response.SetHeader("Accept-Ranges", "bytes");
  response.body.clear();
  bool ok = false;
  if (ranges.empty()) {
    ok = SendWhole(*f, head_only, response);
  } else if (ranges.size() == 1) {
    ok = SendRange(*f, ranges.front(), head_only, response);
  } else {
    ok = SendMultipart(*f, ranges, *ctype, response);
  }
  if (!ok) {
    response.RemoveHeader("Content-Range");
    response.RemoveHeader("Accept-Ranges");
    response.RemoveHeader("Content-Length");
    ServeError(response, 500, "500 Internal Server Error");
  }
}

}  // namespace http
