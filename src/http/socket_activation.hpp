// Listening sockets handed over by the service manager (systemd socket activation).
#pragma once

#include <vector>

#include "base/error.hpp"
#include "http/listener.hpp"

namespace http {

// The first descriptor the service manager hands over.
inline constexpr int kFirstActivatedFd = 3;

// The listening sockets passed to this process: LISTEN_PID names it and LISTEN_FDS counts the
// descriptors from 3 on. The three variables are removed so that nothing started later takes
// them for its own. Fails when none were passed or one is not a listening TCP socket.
[[nodiscard]] base::Result<std::vector<Listener>> ActivatedListeners();

}  // namespace http
