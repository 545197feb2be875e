// Errors as values: every fallible operation returns Result<T> or Status.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// An error is its message text; callers that add context prefix it with "context: ".
struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}

  [[nodiscard]] const std::string& text() const noexcept { return message; }
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Success or an error; `Status{}` is success.
using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

// "prefix: cause"
[[nodiscard]] Error Wrap(std::string_view prefix, const Error& cause);

// The C library's text for errnum with its first letter in lower case ("no such file or directory").
[[nodiscard]] std::string ErrnoText(int errnum);

// "op path: reason", the usual form of a failed system call on a file.
[[nodiscard]] Error SysError(std::string_view op, std::string_view path, int errnum);

}  // namespace base
