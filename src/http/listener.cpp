/*
 * Turns an address string into a bound, listening TCP socket and accepts connections from it.
 * Listen runs SplitHostPort first. ResolvePort then reads numeric text the way the C library does,
 * and otherwise looks the name up in the services database and then in a built-in table.
 * ResolveHost turns an empty host into the IPv6 wildcard, and a name into its first IPv4 address
 * or else its first IPv6 one. Listen then creates the socket, sets its options, binds, listens and
 * reads back the real address and port. Adopt checks a socket that is already listening before
 * taking it over, and Accept retries temporary failures with a doubling sleep.
 */
#include "http/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

namespace http {
namespace {

// Gives the "address <text>: <reason>" form shared by SplitHostPort and ResolvePort, e.g.
// ("::1:8090", "too many colons in address").
base::Error AddrError(std::string_view addr, std::string_view why) {
  return base::Error("address " + std::string(addr) + ": " + std::string(why));
}

// A port number as the platform reads it: optional sign, digits, clamped far outside the valid
// range on overflow. needs_lookup when the text is not numeric (a service name).
int ParsePort(std::string_view service, bool& needs_lookup) {
  // Cleared first so that every return below leaves it meaningful, including the one for empty
  // text.
  needs_lookup = false;
  // An empty port, as in "localhost:", is 0; bind then picks a free port, which Listen reads back
  // with getsockname.
  if (service.empty()) return 0;
  constexpr std::uint32_t kMax = 0xFFFFFFFFu;
  // 2^30: values at or above it are clamped to kCutoff-1 or -kCutoff, and both lie far outside
  // 0..65535, so ResolvePort rejects them.
  constexpr std::uint32_t kCutoff = 1u << 30;
  bool neg = false;
  if (service[0] == '+') {
    service.remove_prefix(1);
  } else if (service[0] == '-') {
    neg = true;
    service.remove_prefix(1);
  }
  std::uint32_t n = 0;
  for (char c : service) {
    if (c < '0' || c > '9') {
      needs_lookup = true;
      return 0;
    }
    // Breaking here also stops the scan for non-digits, so a long run of digits followed by
    // letters counts as an out-of-range number, not a service name.
    if (n >= kCutoff) {
      n = kMax;
      break;
    }
    n *= 10;
    const std::uint32_t nn = n + static_cast<std::uint32_t>(c - '0');
    // The addition has wrapped only if the sum came out below n.
    if (nn < n) {
      n = kMax;
      break;
    }
    n = nn;
  }
  int port;
  // Worked case: "99999999999" reaches the cutoff and leaves as 1073741823, and "-5" leaves as -5;
  // ResolvePort turns both into "invalid port".
  if (!neg && n >= kCutoff) {
    port = static_cast<int>(kCutoff - 1);
  } else if (neg && n > kCutoff) {
    port = static_cast<int>(kCutoff);
  } else {
    port = static_cast<int>(n);
  }
  return neg ? -port : port;
}

// Well-known services, for hosts whose services database lacks them.
int BuiltinService(std::string_view name) {
  // Matched exactly and case-sensitively; -1 means not found, since every port in the table is
  // positive.
  static constexpr std::pair<std::string_view, int> kServices[] = {
      {"ftp", 21},    {"ftps", 990},        {"gopher", 70}, {"http", 80},  {"https", 443},
      {"imap2", 143}, {"imap3", 220},       {"imaps", 993}, {"pop3", 110}, {"pop3s", 995},
      {"smtp", 25},   {"submissions", 465}, {"ssh", 22},    {"telnet", 23}};
  for (const auto& [n, p] : kServices) {
    if (n == name) return p;
  }
  return -1;
}

// Numeric text goes straight to the range check; a name is tried in the system's tcp services
// first and the built-in table second.
base::Result<int> ResolvePort(const std::string& service) {
  bool needs_lookup = false;
  int port = ParsePort(service, needs_lookup);
  if (needs_lookup) {
    servent entry{};
    servent* found = nullptr;
    // Scratch space for the reentrant lookup; if it is too small the call fails, and the built-in
    // table is tried instead.
    char buf[1024];
    if (getservbyname_r(service.c_str(), "tcp", &entry, buf, sizeof buf, &found) == 0 && found != nullptr) {
      // s_port holds the port in network byte order inside an int, hence the narrowing cast and
      // ntohs.
      return static_cast<int>(ntohs(static_cast<std::uint16_t>(found->s_port)));
    }
    if (int p = BuiltinService(service); p >= 0) return p;
    // The wording follows "lookup tcp/<name>: unknown port"; Listen puts "listen tcp: " in front
    // of it.
    return base::Fail("lookup tcp/" + service + ": unknown port");
  }
  // A leading '+' is accepted, so "+80" is port 80, while "-1" and "65536" both fail here.
  if (port < 0 || port > 0xFFFF) return std::unexpected(AddrError(service, "invalid port"));
  return port;
}

// The text of a socket address: "1.2.3.4:80", "[::1]:80".
std::string SockaddrText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
  std::uint16_t port = 0;
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
    std::string h = host;
    // A non-zero scope id follows a '%', as the interface name or, when the index names none, as
    // its number: "[fe80::1%2]:8090".
    if (a->sin6_scope_id != 0) {
      char ifname[IF_NAMESIZE] = {};
      h += "%";
      h += if_indextoname(a->sin6_scope_id, ifname) != nullptr ? std::string(ifname) : std::to_string(a->sin6_scope_id);
    }
    return "[" + h + "]:" + std::to_string(port);
  }
  // Any family other than AF_INET6 is read as IPv4; every caller passes only AF_INET or AF_INET6
  // addresses.
  const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
  inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
  port = ntohs(a->sin_port);
  return std::string(host) + ":" + std::to_string(port);
}

// An address ready for bind, with the port already filled in and len set to the size of its
// family's struct.
struct Resolved {
  sockaddr_storage addr{};
  socklen_t len = 0;
  bool wildcard = false;  // empty host: every address, both families where possible
};

// An empty host becomes [::] with wildcard set; Listen later turns IPV6_V6ONLY off on it so that
// it also takes IPv4.
base::Result<Resolved> ResolveHost(const std::string& host, int port) {
  Resolved r;
  if (host.empty()) {
    r.wildcard = true;
    auto* a = reinterpret_cast<sockaddr_in6*>(&r.addr);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    a->sin6_port = htons(static_cast<std::uint16_t>(port));
    r.len = sizeof(sockaddr_in6);
    return r;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // No ai_family is given, so addresses of both families come back; AI_PASSIVE has no effect once
  // a host name is given.
  hints.ai_flags = AI_PASSIVE;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    // The first letter is lowercased on the next line so the message reads like the others, e.g.
    // "lookup nosuch: no such host".
    std::string why = rc == EAI_NONAME || rc == EAI_NODATA ? "no such host"
                      : rc == EAI_SYSTEM                   ? base::ErrnoText(errno)
                                                           : std::string(gai_strerror(rc));
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return base::Fail("lookup " + host + ": " + why);
  }
  // A name with addresses of both families listens on its first IPv4 address.
  const addrinfo* pick = nullptr;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      pick = ai;
      break;
    }
    if (ai->ai_family == AF_INET6 && pick == nullptr) pick = ai;
  }
  if (pick == nullptr) {
    freeaddrinfo(list);
    return base::Fail("lookup " + host + ": no suitable address found");
  }
  // sockaddr_storage is large enough for either family. The port is set afterwards because
  // getaddrinfo was given no service and leaves it zero.
  std::memcpy(&r.addr, pick->ai_addr, pick->ai_addrlen);
  r.len = pick->ai_addrlen;
  freeaddrinfo(list);
  if (r.addr.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&r.addr)->sin6_port = htons(static_cast<std::uint16_t>(port));
  } else {
    reinterpret_cast<sockaddr_in*>(&r.addr)->sin_port = htons(static_cast<std::uint16_t>(port));
  }
  return r;
}

// The errors Accept sleeps on and retries: descriptor or memory exhaustion and a connection
// aborted before it was accepted. Every other error ends Accept.
bool Temporary(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM || err == ECONNABORTED;
}

// Whole seconds print as "1s", anything else as milliseconds: the back-off steps print as "5ms",
// "10ms" … "640ms", then "1s".
std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace

// The whole line is built first and written with one fwrite, so stdio's per-call stream lock keeps
// lines from different threads from mixing.
void LogToStderr(std::string_view line) {
  // The form of the platform's standard log: local date and time, then the message.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  // The format yields 20 characters plus the terminator, well within stamp.
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string out = stamp;
  out.append(line);
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

// Empty when getpeername fails, for example once the peer has gone, and for sockets that are not
// IPv4 or IPv6, such as Unix domain sockets.
std::string PeerAddress(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
  if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return {};
  return SockaddrText(peer);
}

base::Result<HostPort> SplitHostPort(std::string_view hostport) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  const auto fail = [&](std::string_view why) -> base::Result<HostPort> {
    return std::unexpected(AddrError(hostport, why));
  };
  // The last colon separates the port. An empty input has no colon and returns here, which keeps
  // hostport[0] below in range.
  const auto i = hostport.rfind(':');
  if (i == std::string_view::npos) return fail(kMissingPort);
  std::size_t j = 0;
  std::size_t k = 0;
  HostPort out;
  if (hostport[0] == '[') {
    const auto end = hostport.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == hostport.size()) return fail(kMissingPort);
    // The ']' must stand directly before that last colon. With "[::1]:80", end=4 and i=5, giving
    // host "::1" and port "80"; "[a]b:80" fails as a missing port.
    if (end + 1 != i) return fail(hostport[end + 1] == ':' ? kTooManyColons : kMissingPort);
    out.host.assign(hostport.substr(1, end - 1));
    j = 1;
    k = end + 1;
  } else {
    out.host.assign(hostport.substr(0, i));
    // An unbracketed host must hold no colon, so "::1:8090" gives host "::1" and is rejected here.
    if (out.host.find(':') != std::string::npos) return fail(kTooManyColons);
  }
  // j and k skip the opening '[' and closing ']' of the bracketed form; in the plain form both are
  // 0, so "a]b:80" fails on the ']'.
  if (hostport.substr(j).find('[') != std::string_view::npos) return fail("unexpected '[' in address");
  if (hostport.substr(k).find(']') != std::string_view::npos) return fail("unexpected ']' in address");
  // The port may be empty ("host:") and is left for ResolvePort to read.
  out.port.assign(hostport.substr(i + 1));
  return out;
}

base::Result<Listener> Listener::Listen(std::string_view address) {
  // ":http" resolves through the services database or the built-in table to port 80.
  if (address.empty()) address = ":http";
  const auto listen_fail = [](const base::Error& e) -> base::Result<Listener> {
    return std::unexpected(base::Wrap("listen tcp", e));
  };
  auto hp = SplitHostPort(address);
  if (!hp) return listen_fail(hp.error());
  auto port = ResolvePort(hp->port);
  if (!port) return listen_fail(port.error());
  auto where = ResolveHost(hp->host, *port);
  if (!where) return listen_fail(where.error());

  // The address as the errors name it: ":8090" for every address, else "host:port".
  const std::string shown = where->wildcard ? ":" + std::to_string(*port) : SockaddrText(where->addr);
  const auto sys_fail = [&](std::string_view op, int err) -> base::Result<Listener> {
    return base::Fail("listen tcp " + shown + ": " + std::string(op) + ": " + base::ErrnoText(err));
  };

  int fd = ::socket(where->addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 && where->wildcard && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
    // No IPv6 on this host: every IPv4 address instead.
    where->addr = {};
    auto* a = reinterpret_cast<sockaddr_in*>(&where->addr);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    a->sin_port = htons(static_cast<std::uint16_t>(*port));
    where->len = sizeof(sockaddr_in);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) return sys_fail("socket", errno);
  // From here l holds the descriptor, so every failing return below discards it along with l.
  Listener l;
  l.fd_.Reset(fd);
  const int one = 1;
  // Lets bind succeed while earlier connections on the port still linger in TIME_WAIT.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return sys_fail("setsockopt", errno);
  // Turned off explicitly because the system default may be on, which would leave [::] deaf to
  // IPv4.
  if (where->wildcard && where->addr.ss_family == AF_INET6) {
    const int zero = 0;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0) return sys_fail("setsockopt", errno);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&where->addr), where->len) != 0) return sys_fail("bind", errno);
  if (::listen(fd, SOMAXCONN) != 0) return sys_fail("listen", errno);

  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return sys_fail("getsockname", errno);
  l.address_ = SockaddrText(bound);
  l.port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return l;
}

// Three checks come first: the socket must be a stream socket, be in the listening state, and be
// bound to an IPv4 or IPv6 address. A listening Unix socket therefore fails.
base::Result<Listener> Listener::Adopt(base::UniqueFd fd, std::string_view what) {
  const auto fail = [&](std::string_view why) -> base::Result<Listener> {
    return base::Fail(std::string(what) + ": " + std::string(why));
  };
  int type = 0;
  int listening = 0;
  socklen_t size = sizeof type;
  if (::getsockopt(fd.fd(), SOL_SOCKET, SO_TYPE, &type, &size) != 0) return fail(base::ErrnoText(errno));
  size = sizeof listening;
  if (::getsockopt(fd.fd(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0) return fail(base::ErrnoText(errno));
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd.fd(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) return fail(base::ErrnoText(errno));
  if (type != SOCK_STREAM || listening == 0 || (bound.ss_family != AF_INET && bound.ss_family != AF_INET6)) {
    return fail("not a listening TCP socket");
  }
  // Accept waits; a socket unit may hand its socket over in non-blocking mode.
  const int flags = ::fcntl(fd.fd(), F_GETFL);
  // When F_GETFL fails, errno still holds its error for the message.
  if (flags < 0 || ::fcntl(fd.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(base::ErrnoText(errno));
  // Sets close-on-exec, as SOCK_CLOEXEC does for sockets Listen creates; FD_CLOEXEC is the only
  // descriptor flag this sets.
  if (::fcntl(fd.fd(), F_SETFD, FD_CLOEXEC) != 0) return fail(base::ErrnoText(errno));
  Listener l;
  // fd moves into l only after every check has passed; on any failure above it stays in the
  // parameter and is dropped with it.
  l.fd_ = std::move(fd);
  l.address_ = SockaddrText(bound);
  l.port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return l;
}

base::Result<base::UniqueFd> Listener::Accept() {
  // The delay starts at zero on each call, so back-off never carries over between calls.
  std::chrono::milliseconds delay{0};
  for (;;) {
    const int conn = ::accept4(fd_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) return base::UniqueFd(conn);
    const int err = errno;
    // An interrupted call is retried at once, without logging or sleeping.
    if (err == EINTR) continue;
    // Built before the Temporary check so that the returned error and the logged line carry the
    // same text.
    const std::string reason = "accept tcp " + address_ + ": accept4: " + base::ErrnoText(err);
    if (!Temporary(err)) return base::Fail(reason);
    // 5, 10, 20, … 640 ms, then 1280 is capped to 1 s, and every later retry waits 1 s.
    delay = delay.count() == 0 ? std::chrono::milliseconds(5) : delay * 2;
    if (delay > std::chrono::seconds(1)) delay = std::chrono::seconds(1);
    const std::string line = "http: Accept error: " + reason + "; retrying in " + DurationText(delay);
    if (error_log_) {
      error_log_(line);
    } else {
      LogToStderr(line);
    }
    // Sleeps on the calling thread; Accept returns only with a connection or a non-temporary
    // error.
    std::this_thread::sleep_for(delay);
  }
}

}  // namespace http
