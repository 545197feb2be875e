// The blocking HTTP/1.x server: one thread per accepted connection, requests on a connection
// served in order (keep-alive and pipelining), every request handed to one handler. Plain TCP,
// or TLS on every connection.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "http/deadline.hpp"
#include "http/listener.hpp"
#include "http/message.hpp"
#include "http/transport.hpp"

namespace http {

class TlsServer;

// The most header bytes (request line included) read before a request is refused with 431.
inline constexpr std::size_t kMaxHeaderBytes = (1u << 20) + 4096;

// How long each part of a connection's life may take; zero leaves that part unbounded. Whatever
// runs out, the connection is closed without a reply.
struct Timeouts {
  // The request line and header fields, from when the server starts to wait for them (the accept
  // for a new connection, the TLS handshake included); a body gets as long again after its head.
  std::chrono::nanoseconds read_header = std::chrono::seconds(60);
  // A kept-alive connection's wait for the first bytes of its next request. Zero: read_header
  // bounds that wait and the head together.
  std::chrono::nanoseconds idle{0};
  // Writing one reply, from its first byte to its last.
  std::chrono::nanoseconds write{0};
};

struct ServerOptions {
  // TLS on every connection when set; plain HTTP otherwise.
  std::shared_ptr<TlsServer> tls;
  // Where failed TLS handshakes, connections turned away and failed accepts are reported;
  // LogToStderr when unset.
  ErrorLog error_log;
  Timeouts timeouts;
  // Connections open at once; beyond it a new connection is answered 503 and closed. Zero: no
  // limit but the descriptors' (see ConnectionCap).
  std::size_t max_connections = 0;
};

// Descriptors kept free of connections for the rest of the process (the lease file, /proc/self
// files of the process metrics, configuration and certificate files, lingering refusals), out of
// a soft limit of `descriptors`.
[[nodiscard]] std::size_t DescriptorReserve(std::size_t descriptors);

// The most connections served at once: max_connections when set, but never more than the soft
// limit on open descriptors less the reserve, so that idle connections cannot leave a scrape
// without the descriptors it needs. At least one.
[[nodiscard]] std::size_t ConnectionCap(std::size_t max_connections, std::size_t descriptors);

// The stack of each connection's thread: enough for a scrape and a TLS handshake with a wide
// margin, far below the platform's default, so that many idle connections stay cheap.
inline constexpr std::size_t kConnectionStackBytes = std::size_t{256} << 10;

class Server {
 public:
  explicit Server(Handler handler, ServerOptions options = {});
  Server(Server&&) noexcept = default;
  Server& operator=(Server&&) = delete;
  // Stops the server (see Stop).
  ~Server();

  // Serves connections from the listener, each on a thread of its own that the server owns, until
  // Stop is called (then returns success) or accepting fails for good (then returns that failure).
  // Connection threads still busy when this returns are joined by Stop.
  [[nodiscard]] base::Status Serve(Listener& listener);
  // The same on every listener at once: the first on the calling thread, each other one on an
  // accepting thread of its own, all handing connections to the same handler within the same
  // connection limit. When accepting fails for good on one, the others stop accepting too and the
  // first failure is returned; this returns only once every accepting thread has ended. The
  // listeners must outlive the call.
  [[nodiscard]] base::Status Serve(std::span<Listener> listeners);

  // Stops accepting, cuts the connections being served and joins every connection thread; Serve,
  // if it is running, returns. Safe from any thread but a connection's own, and more than once;
  // a server once stopped serves no more.
  void Stop();

  // Connections being served at this moment.
  [[nodiscard]] std::size_t live_connections() const;

 private:
  // A connection's thread, and its socket while it may be cut (-1 before and after).
  struct Thread {
    pthread_t thread{};
    int fd = -1;
  };
  struct Shared {
    Handler handler;
    ServerOptions options;
    std::atomic<std::size_t> live{0};

    // Guards listener_fds, accept_ended, stopping, next_id, threads and finished; signalled as
    // threads end.
    std::mutex mu;
    std::condition_variable ended;
    std::vector<int> listener_fds;  // the sockets Serve accepts on; empty while it does not
    bool accept_ended = false;      // one of them failed for good: the others are shut down
    bool stopping = false;
    std::uint64_t next_id = 0;
    std::unordered_map<std::uint64_t, Thread> threads;  // running connection threads, by id
    std::vector<pthread_t> finished;                    // threads that have ended, not yet joined

    // Lets Stop cut the connection on fd (a connection Stop has begun to cut is cut at once).
    void Cuttable(std::uint64_t id, int fd);
    // Takes fd back from Stop's reach, before it is closed.
    void Uncut(std::uint64_t id);
    // Joins the threads that have ended.
    void JoinFinished();
  };
  // Accepts on one of Serve's listeners until it is shut down or fails for good.
  [[nodiscard]] base::Status AcceptLoop(Listener& listener);
  // The life of one accepted connection on its own thread: socket options, the TLS handshake
  // when asked for, then its requests.
  static void ServeAccepted(base::UniqueFd fd, Shared& shared, std::uint64_t id, Clock::time_point accepted);
  // Starts the thread that serves fd and hands fd to it: 0; or pthread_create's error, and fd
  // stays with the caller.
  [[nodiscard]] int StartConnectionThread(base::UniqueFd& fd, Clock::time_point accepted);
  struct ThreadStart;
  static void* ConnectionMain(void* start);

  std::shared_ptr<Shared> shared_;  // null once moved from
};

// Opens the listener on the address and serves on it until accepting fails for good; returns that
// failure.
[[nodiscard]] base::Status ListenAndServe(std::string_view address, Handler handler, ServerOptions options = {});

// Serves requests from one connection on the calling thread until it ends, then ends the
// transport (after a last reply, without cutting it off). accepted is when the connection was
// accepted: the first request's head is due read_header after it.
void ServeConnection(Transport& transport, const Handler& handler, const Timeouts& timeouts = {},
                     Clock::time_point accepted = Clock::now());

}  // namespace http
