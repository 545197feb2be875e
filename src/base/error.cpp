/*
 * Builds error values: context prefixes that keep the cause's kind, errno text from the C library,
 * and the "op path: reason" form of a failed file call.
 */
#include "base/error.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace base {

Error Wrap(std::string_view prefix, const Error& cause) {
  std::string text;
  text.reserve(prefix.size() + 2 + cause.message.size());
  text.append(prefix).append(": ").append(cause.message);
  return Error(std::move(text), cause.kind);
}

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  std::string text = msg != nullptr ? msg : "unknown error";
  // Lower-cases the first letter only when the second is not a capital, so "No such file" becomes
  // "no such file" while a text opening with two capitals stays as it is.
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) != 0 &&
      !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])) != 0)) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error SysError(std::string_view op, std::string_view path, int errnum) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(ErrnoText(errnum));
  return Error(std::move(text), errnum == ENOENT || errnum == ENOTDIR ? ErrorKind::kNotFound : ErrorKind::kSystem);
}

}  // namespace base
