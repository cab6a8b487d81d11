#include "record/save_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "switch_sim.h"

namespace vinv {
namespace {

namespace fs = std::filesystem;

constexpr char kVersion[] = "1.0.0";
const char* const kFiles[] = {"127.0.0.1/inventory.json", "127.0.0.1/previous.json",
                              "127.0.0.1/report.txt", "127.0.0.1/last-run.json", "127.0.0.1.prom"};

// A whole run's outcome over a listing of 1,000 VLANs, named by `prefix`:
// large enough that a save takes a while, small enough for hundreds of them
// under the sanitizers.
RunOutcome WholeRun(const std::string& prefix, int minute) {
  vsim::Options o;
  o.vlans.clear();
  for (int id = 1; id <= 1000; ++id) o.vlans.push_back({id, prefix + std::to_string(id)});
  RunOutcome r;
  r.started = std::chrono::system_clock::time_point(std::chrono::seconds(1797778020 + 60 * minute));
  r.duration = std::chrono::milliseconds(412);
  r.ok = true;
  r.listing = "show vlan\r\n" + vsim::SwitchSim::Listing(o) + "Switch#";
  r.report = "Connecting to 127.0.0.1...\r\n" + r.listing + "\r\nDone!\r\nm\r\n";
  return r;
}

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using Files = std::map<std::string, std::optional<std::string>>;

Files ReadAll(const fs::path& dir) {
  Files files;
  for (const char* name : kFiles) files[name] = ReadFile(dir / name);
  return files;
}

void WriteAll(const fs::path& dir, const Files& files) {
  fs::remove_all(dir);
  fs::create_directories(dir / "127.0.0.1");
  for (const auto& [name, text] : files) {
    if (!text) continue;
    std::ofstream out(dir / name, std::ios::binary);
    out << *text;
  }
}

RunOptions Options() {
  RunOptions o;
  o.host = "127.0.0.1";
  return o;
}

void Save(const fs::path& dir, const RunOutcome& outcome) {
  const SaveTarget target = OpenSaveTarget(dir.string(), "127.0.0.1");
  SaveRecord(target, Options(), outcome, kVersion);
}

// The save in a child process, killed `delay` after the fork (never, when
// negative). True when the kill came before the save ended.
bool SaveInChild(const fs::path& dir, const RunOutcome& outcome, std::chrono::microseconds delay) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      Save(dir, outcome);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  if (delay.count() >= 0) {
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) ADD_FAILURE() << "the save failed";
  return WIFSIGNALED(status);
}

// A save killed at random instants, some hundreds of times: every file is
// whole, and either the one before the save or the one it writes.
TEST(SaveRecordTest, KilledAtAnyInstantEachFileIsTheOldOrTheNew) {
  const fs::path base = fs::path(::testing::TempDir()) /
                        ("vinv-kill-" + std::to_string(::getpid()));
  const fs::path dir = base / "rec";
  const RunOutcome first = WholeRun("FIRST", 0);
  const RunOutcome second = WholeRun("SECOND", 1);
  fs::create_directories(dir);
  Save(dir, first);
  const Files old_files = ReadAll(dir);
  Save(dir, second);
  const Files new_files = ReadAll(dir);
  ASSERT_FALSE(old_files.at("127.0.0.1/previous.json").has_value());
  ASSERT_EQ(new_files.at("127.0.0.1/previous.json"), old_files.at("127.0.0.1/inventory.json"));
  ASSERT_NE(old_files.at("127.0.0.1/inventory.json"), new_files.at("127.0.0.1/inventory.json"));

  // How long a save in a child takes (the median of five), so the kills
  // fall inside it; one that comes after the end is not counted.
  std::vector<long> spans;
  for (int i = 0; i < 5; ++i) {
    WriteAll(dir, old_files);
    const auto start = std::chrono::steady_clock::now();
    SaveInChild(dir, second, std::chrono::microseconds(-1));
    spans.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count());
  }
  std::sort(spans.begin(), spans.end());
  const auto span = std::chrono::microseconds(spans[2]);

  std::mt19937 random(20261220);
  std::uniform_int_distribution<long> instant(0, span.count());
  int killed = 0, all_old = 0, all_new = 0, mixed = 0;
  constexpr int kKills = 300;
  for (int trial = 0; killed < kKills && trial < 20 * kKills; ++trial) {
    WriteAll(dir, old_files);
    if (!SaveInChild(dir, second, std::chrono::microseconds(instant(random)))) continue;
    ++killed;
    int olds = 0, news = 0;
    for (const auto& [name, text] : ReadAll(dir)) {
      const bool is_old = text == old_files.at(name);
      const bool is_new = text == new_files.at(name);
      EXPECT_TRUE(is_old || is_new) << name << " after kill " << killed << " is neither";
      if (text && name.ends_with(".json")) {
        EXPECT_TRUE(nlohmann::json::accept(*text)) << name << " does not parse";
      }
      olds += is_old && !is_new ? 1 : 0;
      news += is_new && !is_old ? 1 : 0;
    }
    (news == 0 ? all_old : olds == 0 ? all_new : mixed) += 1;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(killed, kKills) << "the kills came too late: each save took under " << span.count()
                            << " us";
  std::printf(
      "%d kills within %ld us of the save's start: %d left the old record, %d the new, "
      "%d a mix of whole old and new files\n",
      killed, static_cast<long>(span.count()), all_old, all_new, mixed);
  fs::remove_all(base);
}

// The lock is the folder's: a second holder is refused at once, by name.
TEST(SaveRecordTest, OneSaverPerSwitchFolder) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("vinv-lock-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    const SaveTarget held = OpenSaveTarget(dir.string(), "127.0.0.1");
    try {
      OpenSaveTarget(dir.string(), "127.0.0.1");
      ADD_FAILURE() << "a second lock on the same switch's folder was granted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), "cannot save");
      EXPECT_EQ(f.message(),
                "another run for 127.0.0.1 is saving to " + (dir / "127.0.0.1").string());
    }
    EXPECT_NO_THROW(OpenSaveTarget(dir.string(), "10.0.0.5"));  // another switch
  }
  EXPECT_NO_THROW(OpenSaveTarget(dir.string(), "127.0.0.1"));  // released with the first
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vinv
