// The scrape's floor: Read and one classification pass of a lease file, N times, median seconds.
// read_once PATH [N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "collector/dhcpd_info.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH [N]\n", argv[0]);
    return 2;
  }
  // Defaults to five runs.
  const int n = argc > 2 ? std::atoi(argv[2]) : 5;
  collector::DHCPDInfo info(argv[1]);
  std::vector<double> times;
  long long total = 0;
  for (int i = 0; i < n; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // Each timed run covers Read, one Classify at the current instant, and GetActiveLeases.
    if (auto st = info.Read(); !st) {
      std::fprintf(stderr, "%s\n", st.error().message.c_str());
      return 1;
    }
    const auto counts = info.Classify(collector::Instant::Now());
    const auto active = info.GetActiveLeases();
    // Only the last run's sum is kept; it is printed beside the time.
    total = counts.total + static_cast<long long>(active.size());
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // After sorting, the middle element is the median: index 2 of five runs, and the upper middle
  // one for even counts.
  std::printf("%.6f %lld\n", times[times.size() / 2], total);
  return 0;
}
