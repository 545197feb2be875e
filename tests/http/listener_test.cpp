/*
 * Tests the TCP listener: SplitHostPort parsing, Listener::Listen's error texts and bound
 * addresses, Accept's retry on temporary failures and return on permanent ones, Adopt of an
 * inherited socket, and ActivatedListeners' reading of the service manager's variables. ConnectTo
 * and HasIpv6Loopback are helpers that connect a blocking client to loopback and probe for IPv6.
 * Listening on port 0 lets the kernel choose a free port, which port() then reports, so the tests
 * never depend on fixed ports.
 */
#include "http/listener.hpp"

#include <fcntl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/socket_activation.hpp"

namespace http {
namespace {

// Returns a connected descriptor or -1. On a failed connect the socket is closed here, so the
// caller owns only descriptors it gets back.
int ConnectTo(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  if (family == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// IPv6 counts as present when binding [::1] works; tests that need it skip otherwise.
bool HasIpv6Loopback() {
  auto l = Listener::Listen("[::1]:0");
  return l.has_value();
}

TEST(SplitHostPort, Table) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
    const char* error;
  };
  // An IPv6 host must be bracketed and keeps its zone. An empty host or port passes this step, and
  // each error repeats the whole address.
  const Case cases[] = {
      {":8090", "", "8090", nullptr},
      {"0.0.0.0:8090", "0.0.0.0", "8090", nullptr},
      {"localhost:http", "localhost", "http", nullptr},
      {"[::1]:8090", "::1", "8090", nullptr},
      {"[fe80::1%lo]:80", "fe80::1%lo", "80", nullptr},
      {"127.0.0.1:", "127.0.0.1", "", nullptr},
      {"::1:8090", nullptr, nullptr, "address ::1:8090: too many colons in address"},
      {"127.0.0.1", nullptr, nullptr, "address 127.0.0.1: missing port in address"},
      {"", nullptr, nullptr, "address : missing port in address"},
      {"[::1]", nullptr, nullptr, "address [::1]: missing port in address"},
      {"[::1", nullptr, nullptr, "address [::1: missing ']' in address"},
      {"[::1]x:80", nullptr, nullptr, "address [::1]x:80: missing port in address"},
      {"[::1]::80", nullptr, nullptr, "address [::1]::80: too many colons in address"},
      {"[::1]:80]", nullptr, nullptr, "address [::1]:80]: unexpected ']' in address"},
      {"a[b:80", nullptr, nullptr, "address a[b:80: unexpected '[' in address"},
  };
  for (const auto& c : cases) {
    const auto got = SplitHostPort(c.in);
    if (c.error != nullptr) {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().text(), c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().text();
      EXPECT_EQ(got->host, c.host) << c.in;
      EXPECT_EQ(got->port, c.port) << c.in;
    }
  }
}

TEST(Listen, RefusesWithTextNamingAddressAndReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"::1:8090", "listen tcp: address ::1:8090: too many colons in address"},
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"127.0.0.1:99999", "listen tcp: address 99999: invalid port"},
      {"127.0.0.1:-1", "listen tcp: address -1: invalid port"},
      {"127.0.0.1:no-such-service-here", "listen tcp: lookup tcp/no-such-service-here: unknown port"},
      {"192.0.2.1:0", "listen tcp 192.0.2.1:0: bind: cannot assign requested address"},
  };
  for (const auto& [address, want] : cases) {
    const auto l = Listener::Listen(address);
    ASSERT_FALSE(l.has_value()) << address;
    EXPECT_EQ(l.error().text(), want);
  }
}

TEST(Listen, AddressInUse) {
  auto first = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(first) << first.error().text();
  // Binding the kernel-chosen port again while the first listener holds it.
  const std::string address = "127.0.0.1:" + std::to_string(first->port());
  const auto second = Listener::Listen(address);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "listen tcp " + address + ": bind: address already in use");
  // Every address: the error names the address as ":port".
  const auto wildcard = Listener::Listen(":" + std::to_string(first->port()));
  ASSERT_FALSE(wildcard.has_value());
  EXPECT_EQ(wildcard.error().text(), "listen tcp :" + std::to_string(first->port()) + ": bind: address already in use");
}

TEST(Listen, BoundAddresses) {
  auto v4 = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(v4);
  EXPECT_NE(v4->port(), 0);
  EXPECT_EQ(v4->address(), "127.0.0.1:" + std::to_string(v4->port()));

  auto named = Listener::Listen("localhost:0");
  ASSERT_TRUE(named) << named.error().text();
  // "localhost" is expected to resolve to the IPv4 loopback.
  EXPECT_EQ(named->address(), "127.0.0.1:" + std::to_string(named->port()));

  // Port 80 either binds, when the process may use it, or fails with permission denied; both
  // outcomes are accepted.
  auto http = Listener::Listen("127.0.0.1:http");  // a service name
  if (http) {
    EXPECT_EQ(http->port(), 80);
  } else {
    EXPECT_EQ(http.error().text(), "listen tcp 127.0.0.1:80: bind: permission denied");
  }

  // The skip comes after the IPv4 checks, so those count even without IPv6.
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  auto v6 = Listener::Listen("[::1]:0");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->address(), "[::1]:" + std::to_string(v6->port()));
}

TEST(Listen, EmptyHostTakesBothFamilies) {
  // An empty host gives a single dual-stack listener, which must accept both an IPv4 and an IPv6
  // client on one port.
  auto any = Listener::Listen(":0");
  ASSERT_TRUE(any) << any.error().text();
  const auto port = any->port();
  const int c4 = ConnectTo(AF_INET, port);
  ASSERT_GE(c4, 0);
  auto a4 = any->Accept();
  ASSERT_TRUE(a4);
  a4->Reset();
  ::close(c4);
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  EXPECT_EQ(any->address(), "[::]:" + std::to_string(port));
  const int c6 = ConnectTo(AF_INET6, port);
  ASSERT_GE(c6, 0);
  auto a6 = any->Accept();
  ASSERT_TRUE(a6);
  a6->Reset();
  ::close(c6);
}

TEST(Listen, ReusesAddressInTimeWait) {
  std::uint16_t port = 0;
  {
    auto l = Listener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l);
    port = l->port();
    const int c = ConnectTo(AF_INET, port);
    ASSERT_GE(c, 0);
    auto conn = l->Accept();
    ASSERT_TRUE(conn);
    conn->Reset();  // the server side closes first and keeps the port in TIME_WAIT
    char b;
    (void)::read(c, &b, 1);
    ::close(c);
  }
  // The port is still in TIME_WAIT here, and the test expects Listen to bind it anyway.
  auto again = Listener::Listen("127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(again) << again.error().text();
}

TEST(Accept, RetriesTemporaryFailuresWithDoublingPause) {
  auto l = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  l->set_error_log([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
    cv.notify_all();
  });
  const int client = ConnectTo(AF_INET, l->port());
  ASSERT_GE(client, 0);

  // The acceptor thread starts before the cap, so nothing but accepting runs short.
  std::atomic<bool> go{false};
  base::Result<base::UniqueFd> accepted = base::Fail("not run");
  std::thread acceptor([&] {
    while (!go.load()) std::this_thread::yield();
    accepted = l->Accept();
  });

  // Cap the descriptor table at its lowest free slot, so accepting cannot get one.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // dup returns the lowest free descriptor number. With that number as the soft limit, no new
  // descriptor fits: if 0 to 5 are open, probe is 6 and only 0 to 5 are allowed, so accept4 fails
  // with too many open files.
  const int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);

  go = true;
  {
    std::unique_lock lock(mu);
    // Waits up to 60 s for three logged retries, which must come with pauses of 5, 10 and 20 ms.
    const bool got = cv.wait_for(lock, std::chrono::seconds(60), [&] { return lines.size() >= 3; });
    EXPECT_TRUE(got);
  }
  // Restoring the limit lets the next retry succeed, so Accept returns the pending connection
  // instead of failing.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  acceptor.join();
  ASSERT_TRUE(accepted) << accepted.error().text();
  accepted->Reset();
  ::close(client);

  std::lock_guard lock(mu);
  ASSERT_GE(lines.size(), 3u);
  const std::string prefix =
      "http: Accept error: accept tcp " + l->address() + ": accept4: too many open files; retrying in ";
  EXPECT_EQ(lines[0], prefix + "5ms");
  EXPECT_EQ(lines[1], prefix + "10ms");
  EXPECT_EQ(lines[2], prefix + "20ms");
}

TEST(Accept, PermanentFailureIsReturned) {
  auto l = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l);
  const std::string address = l->address();
  // After shutdown on the listening socket, accept4 fails with invalid argument; Accept must
  // return this error at once instead of retrying.
  ASSERT_EQ(::shutdown(l->fd(), SHUT_RDWR), 0);
  const auto r = l->Accept();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "accept tcp " + address + ": accept4: invalid argument");
}

// A socket handed over is taken only when it listens on TCP; a non-blocking one is made to wait
// in Accept like one of our own.
TEST(Adopt, TakesOnlyListeningTcpSockets) {
  struct Case {
    const char* name;
    int type;
    bool listen;
    bool taken;
  };
  const Case cases[] = {
      {"listening TCP", SOCK_STREAM, true, true},
      {"listening TCP, non-blocking", SOCK_STREAM | SOCK_NONBLOCK, true, true},
      {"TCP, not listening", SOCK_STREAM, false, false},
      {"UDP", SOCK_DGRAM, false, false},
  };
  for (const Case& c : cases) {
    // Each socket is bound to loopback with port 0, so the kernel assigns a port that the adopted
    // listener must report.
    base::UniqueFd fd(::socket(AF_INET, c.type, 0));
    ASSERT_TRUE(fd) << c.name;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << c.name;
    if (c.listen) {
      ASSERT_EQ(::listen(fd.fd(), 4), 0) << c.name;
    }
    // "descriptor 3" is only the label put in front of the error text.
    const auto l = Listener::Adopt(std::move(fd), "descriptor 3");
    ASSERT_EQ(l.has_value(), c.taken) << c.name;
    if (!c.taken) {
      EXPECT_EQ(l.error().text(), "descriptor 3: not a listening TCP socket") << c.name;
      continue;
    }
    EXPECT_NE(l->port(), 0) << c.name;
    EXPECT_EQ(l->address(), "127.0.0.1:" + std::to_string(l->port())) << c.name;
    // Even a socket handed over non-blocking must be blocking after adoption, and every adopted
    // one close-on-exec.
    EXPECT_EQ(::fcntl(l->fd(), F_GETFL) & O_NONBLOCK, 0) << c.name;
    EXPECT_NE(::fcntl(l->fd(), F_GETFD) & FD_CLOEXEC, 0) << c.name;
  }
}

// Without the service manager's variables, or with ones meant for another process, nothing is
// taken, and the variables are gone afterwards.
TEST(ActivatedListeners, NoneWithoutVariablesForThisProcess) {
  struct Case {
    const char* pid;  // nullptr: unset; "self": this process
    const char* fds;
  };
  // Cases: nothing set, another process's id, a count of zero, a count that is not a number, and
  // no count.
  const Case cases[] = {{nullptr, nullptr}, {"1", "1"}, {"self", "0"}, {"self", "x"}, {"self", nullptr}};
  for (const Case& c : cases) {
    const std::string self = std::to_string(::getpid());
    // A variable a case leaves unset is not carried over from the case before, because
    // ActivatedListeners removes all three in every case.
    if (c.pid != nullptr) ::setenv("LISTEN_PID", std::string(c.pid) == "self" ? self.c_str() : c.pid, 1);
    if (c.fds != nullptr) ::setenv("LISTEN_FDS", c.fds, 1);
    ::setenv("LISTEN_FDNAMES", "x", 1);
    const auto l = ActivatedListeners();
    ASSERT_FALSE(l.has_value());
    EXPECT_EQ(l.error().text(), "no socket activation file descriptors found");
    for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) {
      EXPECT_EQ(std::getenv(name), nullptr) << name;
    }
  }
}

}  // namespace
}  // namespace http
