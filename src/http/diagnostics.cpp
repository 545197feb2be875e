/*
 * Builds the diagnostics JSON by hand. The command line is split once, at registration, and the
 * allocator and page figures are read fresh on each request. Register keeps the arguments in a
 * shared immutable vector captured by the handler, so every request renders from that one copy.
 */
#include "http/diagnostics.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "base/read_file.hpp"
#include "http/json.hpp"

namespace http::diagnostics {
namespace {

// The kernel bounds these files already (the command line by the argument-size limit); the cap
// only keeps a surprise from taking all memory.
constexpr std::size_t kMaxProcFileBytes = std::size_t{1} << 30;

// Writes one "name": value pair followed by a separator; the final member must pass last as true,
// or the object ends with a stray comma.
void Member(std::string& out, std::string_view name, unsigned long long value, bool last = false) {
  AppendJSONString(out, name);
  out += ": ";
  out += std::to_string(value);
  if (!last) out += ", ";
}

}  // namespace

std::vector<std::string> ReadCmdline() {
  // An unreadable command line shows as empty.
  const std::string raw = base::ReadFile("/proc/self/cmdline", kMaxProcFileBytes).value_or("");
  std::vector<std::string> args;
  std::size_t start = 0;
  // Arguments end in NUL, so "a\0b\0" gives {"a", "b"}. A final argument without a NUL still
  // counts, and an empty one in the middle gives an empty string.
  while (start < raw.size()) {
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string Render(const std::vector<std::string>& cmdline) {
  std::string out = "{\n\"cmdline\": [";
  for (std::size_t i = 0; i < cmdline.size(); ++i) {
    if (i != 0) out += ", ";
    AppendJSONString(out, cmdline[i]);
  }
  out += "],\n\"memstats\": {";
  const struct mallinfo2 mi = ::mallinfo2();
  Member(out, "arena", mi.arena);
  Member(out, "ordblks", mi.ordblks);
  Member(out, "smblks", mi.smblks);
  Member(out, "hblks", mi.hblks);
  Member(out, "hblkhd", mi.hblkhd);
  Member(out, "fsmblks", mi.fsmblks);
  Member(out, "uordblks", mi.uordblks);
  Member(out, "fordblks", mi.fordblks);
  Member(out, "keepcost", mi.keepcost);
  unsigned long long vsz_pages = 0;
  unsigned long long rss_pages = 0;
  if (const auto statm = base::ReadFile("/proc/self/statm", kMaxProcFileBytes)) {
    // A partial parse zeroes both figures rather than reporting only one.
    if (std::sscanf(statm->c_str(), "%llu %llu", &vsz_pages, &rss_pages) != 2) vsz_pages = rss_pages = 0;
  }
  // statm counts pages, so for example 1000 resident pages of 4096 bytes report 4096000 bytes.
  const auto page = static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
  Member(out, "rss_bytes", rss_pages * page);
  Member(out, "vsz_bytes", vsz_pages * page, true);
  out += "}\n}\n";
  return out;
}

base::Status Register(Router& router) {
  auto cmdline = std::make_shared<const std::vector<std::string>>(ReadCmdline());
  return router.Handle(kPath, [cmdline](const Request&, Response& response) {
    response.SetHeader("Content-Type", "application/json; charset=utf-8");
    response.body = Render(*cmdline);
  });
}

}  // namespace http::diagnostics
