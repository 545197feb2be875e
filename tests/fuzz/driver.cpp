// A small, deterministic stand-in for libFuzzer's driver: it feeds every seed file, then mutated
// variants of them, to LLVMFuzzerTestOneInput until a run or time budget is spent. Built with the
// same compiler and sanitizers as the rest of the tests, so any crash or leak fails the ctest entry.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Defined by the fuzz target linked with this driver.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::string;

// Takes a random seed (or an empty string when there are no seeds) and applies 1 to 8 random edits
// to a copy of it.
Bytes Mutate(const std::vector<Bytes>& pool, std::mt19937_64& rng) {
  // Returns a value in [0, n), and 0 when n is 0, which avoids a modulo by zero.
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  Bytes b = pool.empty() ? Bytes() : pool[pick(pool.size())];
  const int steps = 1 + static_cast<int>(rng() % 8);
  // Fragments that the option, YAML, lease and config readers treat as syntax, plus stray bytes
  // that start malformed UTF-8 sequences.
  static constexpr std::string_view kTokens[] = {"\n",
                                                 "\r\n",
                                                 " ",
                                                 "\t",
                                                 "{",
                                                 "}",
                                                 ";",
                                                 ":",
                                                 "\"",
                                                 "\\",
                                                 "=",
                                                 ",",
                                                 "-",
                                                 "--",
                                                 "@",
                                                 "#",
                                                 "&a",
                                                 "*a",
                                                 "!!str",
                                                 "[",
                                                 "]",
                                                 "0x",
                                                 "lease ",
                                                 "ends never;",
                                                 "starts 0 ",
                                                 "2024/02/30 24:00:00",
                                                 "\xFF",
                                                 "\xC3",
                                                 "\xE4\xBD",
                                                 "abandoned;",
                                                 "binding state ",
                                                 "client-hostname \""};
  for (int s = 0; s < steps; ++s) {
    switch (rng() % 7) {
      case 0:  // flip a bit
        // Flips one random bit of one random byte.
        if (!b.empty()) b[pick(b.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:  // insert a random byte
        // The position can equal the size, so a byte can also be appended at the end.
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), static_cast<char>(rng()));
        break;
      case 2:  // erase a range
        if (!b.empty()) {
          const std::size_t at = pick(b.size());
          // Erases 1 to min(16, bytes left from at) bytes, never past the end.
          b.erase(at, 1 + pick(std::min<std::size_t>(16, b.size() - at)));
        }
        break;
      case 3: {  // insert a token that the parsers care about
        const auto& t = kTokens[pick(std::size(kTokens))];
        // The token can go anywhere, the end included.
        b.insert(pick(b.size() + 1), t);
        break;
      }
      case 4:  // splice with another input
        if (!pool.empty()) {
          const Bytes& o = pool[pick(pool.size())];
          const std::size_t from = pick(o.size() + 1);
          // Inserts a slice of another seed: a random start, then 0 to all of the bytes that
          // remain.
          b.insert(pick(b.size() + 1), o.substr(from, pick(o.size() - from + 1)));
        }
        break;
      case 5:  // repeat a chunk, to grow nesting and lengths
        if (!b.empty()) {
          const std::size_t at = pick(b.size());
          // Takes a chunk of 1 to 32 bytes and inserts it 1 to 64 times at its own start, which
          // can add up to 2048 bytes in one step.
          const Bytes chunk = b.substr(at, 1 + pick(std::min<std::size_t>(32, b.size() - at)));
          const std::size_t times = 1 + pick(64);
          Bytes rep;
          for (std::size_t i = 0; i < times; ++i) rep += chunk;
          b.insert(at, rep);
        }
        break;
      default:  // truncate
        // Truncates to a shorter length, possibly zero.
        if (!b.empty()) b.resize(pick(b.size()));
        break;
    }
  }
  // Caps an input at 1 MiB, since repeated steps can grow it without bound.
  if (b.size() > (1u << 20)) b.resize(1u << 20);
  return b;
}

}  // namespace

// Takes -runs=N and -seconds=S; any other argument is a seed file or a folder of seed files.
int main(int argc, char** argv) {
  long long max_runs = 100000;
  double max_seconds = 10;
  std::vector<Bytes> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("-runs=")) {
      // Text that does not parse gives 0, in which case only the seeds are run.
      max_runs = std::atoll(argv[i] + 6);
    } else if (arg.starts_with("-seconds=")) {
      max_seconds = std::atof(argv[i] + 9);
    } else {
      std::error_code ec;
      const std::filesystem::path p(arg);
      auto add = [&](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      };
      // Only regular files directly inside the folder are read, without recursion; paths that
      // cannot be inspected are skipped through ec.
      if (std::filesystem::is_directory(p, ec)) {
        for (const auto& e : std::filesystem::directory_iterator(p)) {
          if (e.is_regular_file()) add(e.path());
        }
      } else if (std::filesystem::is_regular_file(p, ec)) {
        add(p);
      }
    }
  }
  // Every seed runs once unchanged before any mutation.
  for (const Bytes& s : seeds) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  // A fixed seed makes the same mutated inputs appear in every run.
  std::mt19937_64 rng(0x7a11c0ffeeULL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(max_seconds);
  long long runs = 0;
  // Stops at whichever limit comes first: the run count or the deadline.
  for (; runs < max_runs && std::chrono::steady_clock::now() < deadline; ++runs) {
    const Bytes input = Mutate(seeds, rng);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  // Reaching this line means no input crashed the target.
  std::printf("fuzz: %zu seeds, %lld mutated inputs, no crash\n", seeds.size(), runs);
  return 0;
}
