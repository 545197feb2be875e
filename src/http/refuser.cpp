#include "http/refuser.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <utility>

namespace http {
namespace {

constexpr auto kLinger = std::chrono::milliseconds(500);
constexpr std::size_t kMaxDrainBytes = std::size_t{1} << 20;

// Reads what has arrived without waiting: false once the client has ended its side, broke the
// connection, or sent more than a refused request can need.
bool DrainNow(int fd, std::size_t& drained) {
  char scratch[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0) {
      drained += static_cast<std::size_t>(n);
      if (drained > kMaxDrainBytes) return false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Wakes the lingering thread. A write that finds the counter full (EAGAIN) finds a wake already
// pending, which is all a wake needs; the descriptor is this object's, so nothing else can fail.
void Wake(int wake_fd) {
  const std::uint64_t one = 1;
  while (::write(wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace

Refuser::Refuser(std::size_t lingering) : capacity_(std::max<std::size_t>(lingering, 1)) {
  wake_fd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd_) return;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // Refusals close at once.
  }
}

Refuser::~Refuser() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  if (thread_.joinable()) {
    Wake(wake_fd_.fd());
    thread_.join();
  }
}

std::size_t Refuser::lingering() const {
  std::lock_guard lock(mu_);
  return count_;
}

void Refuser::Refuse(base::UniqueFd fd, std::string_view reply) {
  while (!reply.empty()) {
    const ssize_t n = ::send(fd.fd(), reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.remove_prefix(static_cast<std::size_t>(n));
  }
  // Fails only when the client has gone already; then the close that follows is all there is to do.
  ::shutdown(fd.fd(), SHUT_WR);
  {
    std::lock_guard lock(mu_);
    if (thread_.joinable() && !stop_ && count_ < capacity_) {
      arrived_.push_back(Pending{std::move(fd), Clock::now() + kLinger});
      ++count_;
      Wake(wake_fd_.fd());
      return;
    }
  }
  // No room to linger: take what the client has sent so far, which is all of a usual request,
  // so that closing sends no reset.
  // Whether the client is still there does not matter: the descriptor closes next either way.
  std::size_t drained = 0;
  (void)DrainNow(fd.fd(), drained);
}

void Refuser::Run() {
  struct Waiting {
    base::UniqueFd fd;
    Deadline until;
    std::size_t drained;
  };
  std::vector<Waiting> waiting;
  std::vector<pollfd> polled;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stop_) break;
      for (Pending& p : arrived_) waiting.push_back(Waiting{std::move(p.fd), p.until, 0});
      arrived_.clear();
    }
    polled.assign(1, pollfd{wake_fd_.fd(), POLLIN, 0});
    Deadline next = kNoDeadline;
    for (const Waiting& w : waiting) {
      polled.push_back(pollfd{w.fd.fd(), POLLIN, 0});
      next = std::min(next, w.until);
    }
    int wait_ms = -1;
    if (next != kNoDeadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      wait_ms = static_cast<int>(std::max<std::int64_t>(left, 0));
    }
    if (::poll(polled.data(), polled.size(), wait_ms) < 0 && errno != EINTR) break;
    if ((polled[0].revents & POLLIN) != 0) {
      // Only clears the wake: a read that fails leaves it set, and the next poll returns at once to
      // clear it again.
      std::uint64_t count = 0;
      (void)!::read(wake_fd_.fd(), &count, sizeof count);
    }
    const auto now = Clock::now();
    std::size_t closed = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      const bool open = (polled[i + 1].revents == 0 || DrainNow(w.fd.fd(), w.drained)) && now < w.until;
      if (open) {
        waiting[kept++] = std::move(w);
      } else {
        w.fd.Reset();
        ++closed;
      }
    }
    waiting.resize(kept);
    if (closed > 0) {
      std::lock_guard lock(mu_);
      count_ -= closed;
    }
  }
  waiting.clear();
  std::lock_guard lock(mu_);
  count_ = arrived_.size();
}

}  // namespace http
