/*
 * Lifts the soft descriptor limit to the hard one and skips setrlimit when they already match;
 * each failure carries the call's name and errno text.
 */
#include "base/open_file_limit.hpp"

#include <sys/resource.h>

#include <cerrno>

namespace base {

Result<std::uint64_t> RaiseOpenFileLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return Fail("getrlimit: " + ErrnoText(errno));
  if (r.rlim_cur == r.rlim_max) return static_cast<std::uint64_t>(r.rlim_cur);
  r.rlim_cur = r.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &r) != 0) {
    return Fail("setrlimit: " + ErrnoText(errno));
  }
  return static_cast<std::uint64_t>(r.rlim_cur);
}

}  // namespace base
