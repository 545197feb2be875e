// Errors as values: every fallible operation returns Result<T> or Status.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// What went wrong, for a caller that acts differently on it; most errors are only reported.
enum class ErrorKind : std::uint8_t {
  kOther,     // nothing a caller tells apart
  kNotFound,  // a file or directory that is not there (ENOENT, ENOTDIR)
  kSyntax,    // text that could not be read at all, so nothing of it was taken
  kSystem,    // any other failed system call
};

// An error is its message text, and its kind; callers that add context prefix the text with
// "context: " and keep the kind.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kOther;

  Error() = default;
  explicit Error(std::string text, ErrorKind error_kind = ErrorKind::kOther)
      : message(std::move(text)), kind(error_kind) {}

  [[nodiscard]] const std::string& text() const noexcept { return message; }
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Success or an error; `Status{}` is success.
using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> Fail(std::string text, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected<Error>(Error(std::move(text), kind));
}

// "prefix: cause", of the cause's kind.
[[nodiscard]] Error Wrap(std::string_view prefix, const Error& cause);

// The C library's text for errnum with its first letter in lower case ("no such file or directory").
[[nodiscard]] std::string ErrnoText(int errnum);

// "op path: reason", the usual form of a failed system call on a file; kNotFound for ENOENT and
// ENOTDIR, kSystem otherwise.
[[nodiscard]] Error SysError(std::string_view op, std::string_view path, int errnum);

}  // namespace base
