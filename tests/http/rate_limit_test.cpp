#include "http/rate_limit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

namespace http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const Clock::time_point kStart{seconds(1000)};

TEST(RateLimiter, BurstThenOneTokenPerInterval) {
  // At each offset from the start, the requests made and how many of them pass.
  struct Step {
    milliseconds at;
    int requests;
    int allowed;
  } steps[] = {
      {milliseconds(0), 4, 3},      // a full bucket: the burst
      {milliseconds(999), 1, 0},    // not a whole interval yet
      {milliseconds(1000), 2, 1},   // one token back
      {milliseconds(3500), 3, 2},   // two and a half intervals: two tokens, half of one kept
      {milliseconds(4000), 1, 1},   // the half grew whole
      {milliseconds(60000), 5, 3},  // a long pause refills no more than the burst
      {milliseconds(50000), 1, 0},  // a clock read that went back gives nothing
  };
  RateLimiter limiter(seconds(1), 3, kStart);
  for (const Step& s : steps) {
    int allowed = 0;
    for (int i = 0; i < s.requests; ++i) allowed += limiter.Allow(kStart + s.at) ? 1 : 0;
    EXPECT_EQ(allowed, s.allowed) << s.at.count() << " ms";
  }
}

TEST(RateLimiter, HugeBurstsAndIntervalsDoNotOverflow) {
  RateLimiter wide(std::chrono::hours(24 * 365), std::numeric_limits<std::int64_t>::max(), kStart);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(wide.Allow(kStart + seconds(i)));
  RateLimiter one(std::chrono::nanoseconds(1), 1, kStart);
  EXPECT_TRUE(one.Allow(kStart));
  EXPECT_FALSE(one.Allow(kStart));
  EXPECT_TRUE(one.Allow(kStart + std::chrono::hours(1000000)));
  EXPECT_FALSE(one.Allow(kStart + std::chrono::hours(1000000)));
}

// One bucket for every connection's thread: at one instant exactly the burst passes.
TEST(RateLimiter, SharedByThreads) {
  RateLimiter limiter(seconds(10), 50, kStart);
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (limiter.Allow(kStart + milliseconds(1))) allowed.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(allowed.load(), 50);
}

TEST(LimitRate, AnswersTooManyRequestsBeyondTheBucket) {
  int served = 0;
  const Handler h =
      LimitRate(std::make_shared<RateLimiter>(std::chrono::hours(1), 2), [&](const Request&, Response& res) {
        ++served;
        res.status = 200;
      });
  Request req;
  req.path = "/metrics";
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) {
    Response res;
    h(req, res);
    statuses.push_back(res.status);
    if (res.status == 429) {
      EXPECT_EQ(res.body, "Too Many Requests\n");
      EXPECT_EQ(res.HeaderValue("Content-Type"), "text/plain; charset=utf-8");
    }
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 429}));
  EXPECT_EQ(served, 2);
}

}  // namespace
}  // namespace http
