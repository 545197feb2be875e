// Cuts an open file into lines through one fixed buffer, so that reading allocates nothing per line
// and never holds more of the file than one buffer.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "base/read_at.hpp"
#include "collector/bytes.hpp"

namespace collector {

class LineSplitter {
 public:
  // A line may hold this many bytes before its line feed.
  static constexpr std::size_t kMaxLineBytes = 65535;

  enum class End : std::uint8_t {
    kEndOfFile,  // every line was handed out, the last one also without a line feed
    kStopped,    // the line handler asked to stop
    kTooLong,    // a line longer than kMaxLineBytes; nothing from it on was handed out
    kReadError,  // read(2) failed; error() holds its errno
  };

  // Hands every line of fd, from its current offset, to on_line(std::string_view line), which
  // returns false to stop. A line is handed out without its line feed and is valid only during
  // the call, while OffsetOf gives its offset in the file (counted from where the split started).
  template <class OnLine>
  End Split(int fd, OnLine&& on_line) {
    return Split(fd, 0, on_line, [](std::uint64_t) {});
  }
  // As above, from fd's current offset, which is `start` in the file (OffsetOf counts from the
  // file's start). At the end of the file, before a last line without a line feed is handed out,
  // on_whole_lines(offset) says where the lines that ended with one end.
  template <class OnLine, class OnWholeLines>
  End Split(int fd, std::uint64_t start, OnLine&& on_line, OnWholeLines&& on_whole_lines) {
    return SplitWith([fd](char* to, std::size_t n) { return ::read(fd, to, n); }, start, on_line, on_whole_lines);
  }
  // As above, for the bytes [start, start + length) of a regular file, read by position so that
  // several splitters can read one descriptor at once. A length that runs past the end reads to it.
  template <class OnLine, class OnWholeLines>
  End SplitRange(int fd, std::uint64_t start, std::uint64_t length, OnLine&& on_line, OnWholeLines&& on_whole_lines) {
    std::uint64_t done = 0;
    const auto read_at = [&](char* to, std::size_t n) -> ssize_t {
      n = static_cast<std::size_t>(std::min<std::uint64_t>(n, length - done));
      if (n == 0) return 0;
      const ssize_t got = base::ReadAt(fd, start + done, std::span<char>(to, n));
      if (got > 0) done += static_cast<std::uint64_t>(got);
      return got;
    };
    return SplitWith(read_at, start, on_line, on_whole_lines);
  }

  [[nodiscard]] int error() const noexcept { return error_; }
  // Bytes read(2) gave in the last split.
  [[nodiscard]] std::uint64_t bytes_read() const noexcept { return bytes_read_; }
  [[nodiscard]] std::uint64_t OffsetOf(std::string_view line) const noexcept {
    return buffer_offset_ + static_cast<std::uint64_t>(line.data() - buffer_.get());
  }

 private:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;
  static_assert(kBufferSize > kMaxLineBytes);

  // ReadSome(char*, size_t) reads as read(2) does.
  template <class ReadSome, class OnLine, class OnWholeLines>
  End SplitWith(ReadSome&& read_some, std::uint64_t start, OnLine&& on_line, OnWholeLines&& on_whole_lines);

  // Kept from split to split: fresh memory would cost page faults on every read.
  std::unique_ptr<char[]> buffer_;
  int error_ = 0;
  std::uint64_t buffer_offset_ = 0;  // file offset of the buffer's first byte
  std::uint64_t bytes_read_ = 0;
};

template <class ReadSome, class OnLine, class OnWholeLines>
LineSplitter::End LineSplitter::SplitWith(ReadSome&& read_some, std::uint64_t start, OnLine&& on_line,
                                          OnWholeLines&& on_whole_lines) {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  char* const buf = buffer_.get();
  error_ = 0;
  buffer_offset_ = start;
  bytes_read_ = 0;
  std::size_t have = 0;  // bytes of an unfinished line kept at the front of the buffer
  for (;;) {
    const ssize_t got = read_some(buf + have, kBufferSize - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return End::kReadError;
    }
    bytes_read_ += static_cast<std::uint64_t>(got);
    if (got == 0) {
      on_whole_lines(buffer_offset_);
      if (have > 0 && !on_line(std::string_view(buf, have))) return End::kStopped;
      return End::kEndOfFile;
    }
    const char* p = buf;
    const char* const end = buf + have + static_cast<std::size_t>(got);
    for (;;) {
      const char* nl = FindByte(p, end, '\n');
      if (nl == end) break;
      const auto size = static_cast<std::size_t>(nl - p);
      if (size > kMaxLineBytes) return End::kTooLong;
      if (!on_line(std::string_view(p, size))) return End::kStopped;
      p = nl + 1;
    }
    have = static_cast<std::size_t>(end - p);
    if (have > kMaxLineBytes) return End::kTooLong;
    buffer_offset_ += static_cast<std::uint64_t>(p - buf);
    std::memmove(buf, p, have);
  }
}

}  // namespace collector
