#include "http/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "http/log_throttle.hpp"
#include "http/refuser.hpp"
#include "http/tls_server.hpp"
#include "http/wire.hpp"

namespace http {
namespace {

void SetSocketOptions(int fd) {
  const int one = 1;
  // Small replies go out at once; dead peers are noticed by the kernel's keep-alive probes
  // even while no time-out of the server is running.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  const int idle = 15;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
}

std::size_t SoftDescriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(r.rlim_cur);
}

void Report(const ServerOptions& options, const std::string& line) {
  if (options.error_log) {
    options.error_log(line);
  } else {
    LogToStderr(line);
  }
}

}  // namespace

std::size_t DescriptorReserve(std::size_t descriptors) { return std::min<std::size_t>(descriptors / 4, 256); }

std::size_t ConnectionCap(std::size_t max_connections, std::size_t descriptors) {
  std::size_t cap = descriptors == SIZE_MAX ? SIZE_MAX : descriptors - DescriptorReserve(descriptors);
  if (max_connections > 0) cap = std::min(cap, max_connections);
  return std::max<std::size_t>(cap, 1);
}

Server::Server(Handler handler, ServerOptions options) : shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
  shared_->options = std::move(options);
}

Server::~Server() { Stop(); }

std::size_t Server::live_connections() const { return shared_ == nullptr ? 0 : shared_->live.load(); }

void Server::Shared::Cuttable(std::uint64_t id, int fd) {
  const std::lock_guard lock(mu);
  if (stopping) {
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  threads[id].fd = fd;
}

void Server::Shared::Uncut(std::uint64_t id) {
  const std::lock_guard lock(mu);
  threads[id].fd = -1;
}

void Server::Shared::JoinFinished() {
  std::vector<pthread_t> ended_threads;
  {
    const std::lock_guard lock(mu);
    ended_threads.swap(finished);
  }
  for (const pthread_t thread : ended_threads) pthread_join(thread, nullptr);
}

void Server::ServeAccepted(base::UniqueFd fd, Shared& shared, std::uint64_t id, Clock::time_point accepted) {
  SetSocketOptions(fd.fd());
  const Timeouts& timeouts = shared.options.timeouts;
  const int socket = fd.fd();
  if (shared.options.tls == nullptr) {
    const auto transport = MakePlainTransport(std::move(fd));
    shared.Cuttable(id, socket);
    ServeConnection(*transport, shared.handler, timeouts, accepted);
    shared.Uncut(id);  // before the transport closes the socket
    return;
  }
  // The handshake is bounded by read_header: a Stop during it waits at most that long.
  const std::string peer = PeerAddress(socket);
  auto started = shared.options.tls->Accept(std::move(fd), DeadlineAfter(accepted, timeouts.read_header));
  if (!started) {
    Report(shared.options, "http: TLS handshake error from " + peer + ": " + started.error().text());
    return;
  }
  if (*started == nullptr) return;
  shared.Cuttable(id, socket);
  ServeConnection(**started, shared.handler, timeouts, accepted);
  shared.Uncut(id);
}

struct Server::ThreadStart {
  base::UniqueFd fd;
  Clock::time_point accepted;
  std::uint64_t id;
  std::shared_ptr<Shared> shared;
};

void* Server::ConnectionMain(void* arg) {
  const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  Shared& shared = *start->shared;
  ServeAccepted(std::move(start->fd), shared, start->id, start->accepted);
  shared.live.fetch_sub(1);
  const std::lock_guard lock(shared.mu);
  shared.threads.erase(start->id);
  shared.finished.push_back(pthread_self());
  shared.ended.notify_all();
  return nullptr;
}

int Server::StartConnectionThread(base::UniqueFd& fd, Clock::time_point accepted) {
  Shared& shared = *shared_;
  // Held until the thread is entered in threads: it may end, and look itself up, at once.
  const std::lock_guard lock(shared.mu);
  if (shared.stopping) {
    fd.Reset();  // accepted as the server stopped: not served
    return 0;
  }
  const std::uint64_t id = shared.next_id++;
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(fd), accepted, id, shared_});

  pthread_attr_t attr;
  pthread_attr_init(&attr);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizers make frames larger; their builds keep the default stack.
  pthread_attr_setstacksize(&attr, kConnectionStackBytes);
#endif
  pthread_t thread;
  shared.live.fetch_add(1);
  const int error = pthread_create(&thread, &attr, ConnectionMain, start.get());
  pthread_attr_destroy(&attr);
  if (error != 0) {
    shared.live.fetch_sub(1);
    fd = std::move(start->fd);
    return error;
  }
  (void)start.release();  // the thread's now
  shared.threads[id].thread = thread;
  return 0;
}

void Server::Stop() {
  if (shared_ == nullptr) return;
  Shared& shared = *shared_;
  {
    std::unique_lock lock(shared.mu);
    shared.stopping = true;
    // Accept fails at once on a socket shut down; Serve sees stopping and returns.
    for (const int fd : shared.listener_fds) ::shutdown(fd, SHUT_RDWR);
    for (const auto& [id, thread] : shared.threads) {
      if (thread.fd >= 0) ::shutdown(thread.fd, SHUT_RDWR);
    }
    shared.ended.wait(lock, [&] { return shared.threads.empty(); });
  }
  shared.JoinFinished();
}

base::Status Server::Serve(Listener& listener) { return Serve(std::span<Listener>(&listener, 1)); }

base::Status Server::Serve(std::span<Listener> listeners) {
  if (listeners.empty()) return base::Fail("http: no listener to serve on");
  Shared& shared = *shared_;
  {
    const std::lock_guard lock(shared.mu);
    if (shared.stopping) return {};
    for (const Listener& l : listeners) shared.listener_fds.push_back(l.fd());
    shared.accept_ended = false;
  }
  std::vector<base::Status> results(listeners.size());
  std::vector<std::thread> acceptors;
  acceptors.reserve(listeners.size() - 1);
  for (std::size_t i = 1; i < listeners.size(); ++i) {
    try {
      acceptors.emplace_back([this, &results, listeners, i] { results[i] = AcceptLoop(listeners[i]); });
    } catch (const std::system_error& e) {
      // Serving on some of the addresses only would look like success: end them all.
      results[i] = base::Fail(std::string("http: cannot start an accepting thread: ") + e.what());
      const std::lock_guard lock(shared.mu);
      shared.accept_ended = true;
      for (const int fd : shared.listener_fds) ::shutdown(fd, SHUT_RDWR);
      break;
    }
  }
  results[0] = AcceptLoop(listeners[0]);
  for (std::thread& t : acceptors) t.join();
  {
    const std::lock_guard lock(shared.mu);
    shared.listener_fds.clear();
    shared.accept_ended = false;
  }
  for (base::Status& r : results) {
    if (!r) return r;
  }
  return {};
}

base::Status Server::AcceptLoop(Listener& listener) {
  Shared& shared = *shared_;
  // Whether accepting ended as asked (Stop, or another listener's failure) rather than failed;
  // on a failure of its own, the other listeners are shut down so that Serve can return.
  const auto ended = [&shared] {
    const std::lock_guard lock(shared.mu);
    if (shared.stopping || shared.accept_ended) return true;
    shared.accept_ended = true;
    for (const int fd : shared.listener_fds) ::shutdown(fd, SHUT_RDWR);
    return false;
  };
  const ServerOptions& options = shared.options;
  const std::size_t descriptors = SoftDescriptorLimit();
  const std::size_t cap = ConnectionCap(options.max_connections, descriptors);
  Refuser refuser(std::max<std::size_t>(DescriptorReserve(descriptors) / 4, 1));
  LogThrottle over_limit;
  LogThrottle no_thread;
  // A TLS client could not read a plain reply: it is only closed, in order.
  const bool plain = options.tls == nullptr;
  const auto reply = [plain](std::string_view why) { return plain ? wire::Refusal(503, why) : std::string(); };
  const auto held = [](std::size_t n) {
    return n == 0 ? std::string() : " (" + std::to_string(n) + " more since the last line)";
  };
  for (;;) {
    auto conn = listener.Accept();
    if (!conn) {
      if (ended()) return {};
      return std::unexpected(conn.error());
    }
    shared.JoinFinished();
    base::UniqueFd fd = std::move(*conn);
    const auto accepted = Clock::now();
    if (shared.live.load() >= cap) {
      refuser.Refuse(std::move(fd), reply("too many open connections"));
      if (const auto n = over_limit.Allow(accepted)) {
        Report(options, "http: " + std::to_string(cap) +
                            " connections open, the most allowed: new connections are answered 503" + held(*n));
      }
      continue;
    }
    if (const int error = StartConnectionThread(fd, accepted); error != 0) {
      // No thread to be had: answer this connection rather than reset it, and go on.
      refuser.Refuse(std::move(fd), reply("server overloaded, try again later"));
      if (const auto n = no_thread.Allow(accepted)) {
        Report(options,
               "http: cannot start a connection thread: " + base::ErrnoText(error) + "; answered 503" + held(*n));
      }
    }
  }
}

base::Status ListenAndServe(std::string_view address, Handler handler, ServerOptions options) {
  auto listener = Listener::Listen(address);
  if (!listener) return std::unexpected(listener.error());
  Server server(std::move(handler), std::move(options));
  return server.Serve(*listener);
}

}  // namespace http
