// The reader on its own: how each read went, and that a published snapshot never changes.
#include "collector/lease_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lease_files.hpp"
#include "support/step_observer.hpp"

namespace collector {
namespace {

using lease_files::HoursFromNow;
using lease_files::ScratchDir;
using lease_files::ServerBlock;

void Append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

std::vector<std::string> IPs(const LeaseSnapshot& snapshot) {
  std::vector<std::string> out;
  for (const Lease* l : snapshot.Records()) out.emplace_back(l->IP());
  return out;
}

// Each read in turn: what it is asked, what is done to the file before, and how it went.
TEST(LeaseFileReader, SaysHowEachReadWent) {
  ScratchDir dir;
  const std::string path = dir.Write("dhcpd.leases", ServerBlock("10.0.0.1", HoursFromNow(1)));
  std::vector<ReadStep> steps;
  test_support::StepObserver observer([&](ReadStep s) { steps.push_back(s); });
  LeaseFileReader reader(path, {.parts = {}, .observer = &observer});
  struct Case {
    const char* name;
    std::function<void()> before;
    ReadFrom from;
    ReadKind kind;
    bool ok;
    std::vector<std::string> ips;
    std::vector<ReadStep> steps;
  };
  using enum ReadStep;
  const Case cases[] = {
      {"first read", [] {}, ReadFrom::kWhereItStopped, ReadKind::kInFull, true, {"10.0.0.1"}, {kOpened, kRead}},
      {"nothing changed", [] {}, ReadFrom::kWhereItStopped, ReadKind::kUnchanged, true, {"10.0.0.1"}, {}},
      {"grown",
       [&] { Append(path, ServerBlock("10.0.0.2", HoursFromNow(1))); },
       ReadFrom::kWhereItStopped,
       ReadKind::kResumed,
       true,
       {"10.0.0.1", "10.0.0.2"},
       {kOpened, kResumed, kRead}},
      {"asked to read from the start",
       [] {},
       ReadFrom::kStart,
       ReadKind::kInFull,
       true,
       {"10.0.0.1", "10.0.0.2"},
       {kOpened, kRead}},
      {"gone",
       [&] { std::filesystem::remove(path); },
       ReadFrom::kWhereItStopped,
       ReadKind::kNotOpened,
       false,
       {"10.0.0.1", "10.0.0.2"},
       {}},
      {"back, smaller",
       [&] { dir.Write("dhcpd.leases", ServerBlock("10.0.0.3", HoursFromNow(1))); },
       ReadFrom::kWhereItStopped,
       ReadKind::kInFull,
       true,
       {"10.0.0.3"},
       {kOpened, kRead}},
  };
  std::shared_ptr<const LeaseSnapshot> snapshot = std::make_shared<LeaseSnapshot>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    steps.clear();
    const LeaseSnapshot* last = snapshot.get();
    ReadResult read = reader.Read(std::move(snapshot), c.from);
    EXPECT_EQ(read.status.has_value(), c.ok);
    EXPECT_EQ(read.kind, c.kind);
    ASSERT_NE(read.snapshot, nullptr);
    // Nobody else held the last snapshot: the reader built on it.
    EXPECT_EQ(read.snapshot.get(), last);
    EXPECT_EQ(IPs(*read.snapshot), c.ips);
    EXPECT_EQ(steps, c.steps);
    snapshot = std::move(read.snapshot);
  }
}

// A snapshot someone still holds stays as it was published, whatever the reader reads next; the
// read gives a new one with the same records a read from the start gives.
TEST(LeaseFileReader, HeldSnapshotNeverChanges) {
  ScratchDir dir;
  const std::string path = dir.Write("dhcpd.leases", ServerBlock("10.0.0.1", HoursFromNow(1)));
  LeaseFileReader reader(path);
  ReadResult first = reader.Read(std::make_shared<LeaseSnapshot>(), ReadFrom::kWhereItStopped);
  ASSERT_TRUE(first.status.has_value());
  const std::shared_ptr<const LeaseSnapshot> held = first.snapshot;
  const std::uint64_t pass = held->pass.number;
  for (const ReadFrom from : {ReadFrom::kWhereItStopped, ReadFrom::kStart}) {
    Append(path, ServerBlock("10.0.0." + std::to_string(from == ReadFrom::kStart ? 3 : 2), HoursFromNow(1)));
    ReadResult next = reader.Read(first.snapshot, from);
    ASSERT_TRUE(next.status.has_value());
    EXPECT_EQ(next.kind, ReadKind::kInFull);
    EXPECT_NE(next.snapshot, held);
    first = std::move(next);
  }
  EXPECT_EQ(IPs(*first.snapshot), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(IPs(*held), std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(held->pass.number, pass);
  EXPECT_EQ(held->addresses.size(), 1u);
}

}  // namespace
}  // namespace collector
