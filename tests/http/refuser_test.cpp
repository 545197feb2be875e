#include "http/refuser.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace http {
namespace {

// One end of a connected pair for the refuser (which owns it once handed over), the other for a
// client that reads until the end.
struct Pair {
  int server = -1;
  int client = -1;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      server = fds[0];
      client = fds[1];
      timeval tv{30, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
  }
  ~Pair() {
    if (client >= 0) ::close(client);
  }
  // Everything the client gets before the end; "<timeout>" if the end does not come.
  std::string ReadToEnd() const {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n == 0) return out;
      if (n < 0) return "<timeout>";
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
};

bool Eventually(const auto& pred) {
  for (int i = 0; i < 3000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pred();
}

TEST(Refuser, EveryRefusedClientGetsItsReplyAndTheEnd) {
  Refuser refuser(2);
  std::vector<Pair> pairs(6);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    ASSERT_GE(pairs[i].server, 0);
    // A request the client sent before it was refused.
    ASSERT_EQ(::send(pairs[i].client, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL), 18);
    refuser.Refuse(base::UniqueFd(pairs[i].server), i % 2 == 0 ? "busy " + std::to_string(i) : "");
    EXPECT_LE(refuser.lingering(), 2u);  // the rest are closed at once
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].ReadToEnd(), i % 2 == 0 ? "busy " + std::to_string(i) : "") << i;
  }
  EXPECT_TRUE(Eventually([&] { return refuser.lingering() == 0; }));
  for (const Pair& p : pairs) EXPECT_EQ(::fcntl(p.server, F_GETFD), -1) << "descriptor " << p.server << " left open";
}

TEST(Refuser, AClientThatKeepsSendingIsClosedAnyway) {
  Refuser refuser(4);
  Pair p;
  ASSERT_GE(p.server, 0);
  refuser.Refuse(base::UniqueFd(p.server), "no");
  // Keeps writing and never closes: the refuser reads and drops it, then closes after its linger.
  bool open = true;
  for (int i = 0; open && i < 3000; ++i) {
    open = ::send(p.client, "x", 1, MSG_NOSIGNAL) == 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(open);
  EXPECT_TRUE(Eventually([&] { return refuser.lingering() == 0; }));
}

TEST(Refuser, ClosesWhatIsLeftWhenDestroyed) {
  Pair p;
  ASSERT_GE(p.server, 0);
  {
    Refuser refuser(4);
    refuser.Refuse(base::UniqueFd(p.server), "bye");
  }
  EXPECT_EQ(::fcntl(p.server, F_GETFD), -1);
  EXPECT_EQ(p.ReadToEnd(), "bye");
}

}  // namespace
}  // namespace http
