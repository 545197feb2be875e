// Reads arbitrary bytes as a DHCPv6 lease file and checks what every read of its bindings must hold.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "collector/dhcpd_info.hpp"
#include "collector/ia_key.hpp"

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

std::string ScratchPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/collector_read6_fuzz." +
         std::to_string(::getpid()) + ".leases";
}

std::size_t Occurrences(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string kPath = ScratchPath();
  static collector::DHCPDInfo* info = [] {
    std::atexit([] { ::unlink(kPath.c_str()); });
    return new collector::DHCPDInfo(kPath);
  }();
  std::FILE* f = std::fopen(kPath.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const base::Status st = info->Read();
  if (!st && st.error().text() != "read " + kPath + ": line too long") Broken("unexpected read failure");
  const collector::BindingTable& table = info->GetBindings();
  const collector::SkippedBlocks& sk = info->GetFileFacts().skipped;
  if (sk.unterminated < 0 || sk.bad_address < 0 || sk.bad_state < 0) Broken("skipped counts");

  // Each binding once, of a state of the nine, under a key that reads whole; no more bindings than
  // entries written.
  std::set<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>> seen;
  for (const collector::Binding& b : table.bindings()) {
    if (!seen.emplace(b.key.kind, b.key.high, b.key.low).second) Broken("binding listed twice");
    if (static_cast<std::size_t>(b.State().state()) >= collector::kAddressStateCount) Broken("state");
    if (static_cast<std::size_t>(b.type()) >= collector::kIaTypeCount || b.prefix_length() > 128) Broken("kind");
    if (b.type() != collector::IaType::kPd && b.prefix_length() != 128) Broken("a prefix length on an address");
    const std::string_view key = table.Key(b.client);
    if (collector::IaKeyLength(key) != key.size()) Broken("stored key does not read");
  }
  if (seen.size() > Occurrences(text, "iaaddr ") + Occurrences(text, "iaprefix ")) Broken("more bindings than entries");

  const collector::Instant now = collector::Instant::Now();
  const collector::BindingSummary all = info->SummarizeBindings(now, true);
  std::int64_t total = 0, active = 0;
  for (const collector::StateCounts& c : all.by_type) {
    total += c.Total();
    active += c[collector::AddressState::kActive];
  }
  if (total != static_cast<std::int64_t>(seen.size())) Broken("counts");
  if (active != static_cast<std::int64_t>(all.active.size())) Broken("active list");
  for (const collector::ActiveBinding& a : all.active) {
    const std::string address = a.AddressText();
    if (address.empty() || (a.type == collector::IaType::kPd) != (address.find('/') != std::string::npos)) {
      Broken("address text");
    }
  }
  if (!info->SummarizeBindings(now, false).active.empty()) Broken("active list not asked for");
  return 0;
}
