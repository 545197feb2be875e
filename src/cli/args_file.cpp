/*
 * Reads an argument file in fixed-size chunks, carrying an unfinished line across chunk boundaries
 * in pending, and hands each finished line to Keep, which drops a final carriage return and skips
 * comment and blank lines.
 */
#include "cli/args_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/quote.hpp"
#include "base/unique_fd.hpp"

namespace cli {

namespace {

bool IsBlankLine(std::string_view line) {
  for (const char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

void Keep(std::vector<std::string>& out, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Only a # in the first column marks a comment: "  # x" is neither blank nor a comment and is
  // kept as written.
  if (line.starts_with('#') || IsBlankLine(line)) return;
  out.emplace_back(line);
}

}  // namespace

base::Result<std::vector<std::string>> ReadArgumentsFile(const std::string& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return base::Fail("failed to open arguments file " + base::Quote(path) + ": " +
                      base::SysError("open", path, errno).text());
  }
  auto read_error = [&](std::string reason) {
    return base::Fail("failed to read arguments from " + base::Quote(path) + ": " + reason);
  };

  std::vector<std::string> out;
  std::string pending;  // the unfinished line
  std::size_t total = 0;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.fd(), buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      return read_error(base::SysError("read", path, errno).text());
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (total > kMaxArgumentFile) return read_error("file too large");
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      // The +1 counts the line feed, so with a limit of 65536 a 65535-character line passes and a
      // 65536-character one fails.
      if (pending.size() + nl + 1 > kMaxArgumentLine) return read_error("line too long");
      pending.append(chunk.substr(0, nl));
      Keep(out, pending);
      pending.clear();
      chunk.remove_prefix(nl + 1);
    }
    // Using >= holds an unfinished line to the length it could reach once its line feed arrives.
    if (pending.size() + chunk.size() >= kMaxArgumentLine) return read_error("line too long");
    pending.append(chunk);
  }
  // A last line with no line feed is still kept.
  if (!pending.empty()) Keep(out, pending);
  return out;
}

}  // namespace cli
