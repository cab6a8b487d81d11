#include "record/save_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "record/journal.h"
#include "record/record_file.h"
#include "record/record_json.h"
#include "switch_sim.h"

namespace vinv {
namespace {

namespace fs = std::filesystem;

constexpr char kVersion[] = "1.0.0";
constexpr char kJournal[] = "127.0.0.1/history.jsonl";
const char* const kFiles[] = {"127.0.0.1/inventory.json", "127.0.0.1/previous.json",
                              "127.0.0.1/report.txt", "127.0.0.1/last-run.json", "127.0.0.1.prom"};

// A whole run as the save sees it: its outcome, the report it wrote and
// the reply to "show vlan" it reported.
struct SavedRun {
  RunOutcome outcome;
  std::string report, listing;
};

// A whole run over a listing of `vlans`, `minute` minutes after the first.
SavedRun ListingRun(const std::vector<vsim::Vlan>& vlans, int minute) {
  vsim::Options o;
  o.vlans = vlans;
  SavedRun r;
  r.outcome.started =
      std::chrono::system_clock::time_point(std::chrono::seconds(1797778020 + 60 * minute));
  r.outcome.duration = std::chrono::milliseconds(412);
  r.outcome.ok = true;
  r.listing = "show vlan\r\n" + vsim::SwitchSim::Listing(o) + "Switch#";
  r.report = "Connecting to 127.0.0.1...\r\n" + r.listing + "\r\nDone!\r\nm\r\n";
  return r;
}

// The same over 1,000 VLANs, named by `prefix`: large enough that a save
// takes a while, small enough for hundreds of them under the sanitizers.
SavedRun WholeRun(const std::string& prefix, int minute) {
  std::vector<vsim::Vlan> vlans;
  for (int id = 1; id <= 1000; ++id) vlans.push_back({id, prefix + std::to_string(id)});
  return ListingRun(vlans, minute);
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

// The listing a journal's replay gives, read as the status reads it: a torn
// last line and a killed save's last line (`record`, inventory.json's text)
// left out.
JournalState ReplayAsRead(const std::optional<std::string>& journal,
                          const std::optional<std::string>& record, bool* torn) {
  JournalState state;
  *torn = false;
  if (!journal || !record) return state;
  std::string why;
  const auto kept =
      ReadInventoryRecord(*record, "127.0.0.1", kInventoryFile, VlanNames::kKeep, &why);
  std::string problem;
  auto parsed = ParseJournal(*journal, &problem);
  if (!kept || !parsed) {
    ADD_FAILURE() << "the record or the journal does not read: " << problem;
    return state;
  }
  *torn = parsed->torn;
  DropKilledSavesLine(kept->started_s, kept->id, kept->vlans, &parsed->entries);
  for (const auto& entry : parsed->entries) ApplyEntry(entry, &state);
  return state;
}

JournalState RecordState(const std::optional<std::string>& record) {
  std::string why;
  const auto kept =
      record ? ReadInventoryRecord(*record, "127.0.0.1", kInventoryFile, VlanNames::kKeep, &why)
             : std::nullopt;
  return kept ? StateOf(kept->vlans) : JournalState{};
}

RunOptions Options() {
  RunOptions o;
  o.host = "127.0.0.1";
  return o;
}

// A record's id from its time, so saving one outcome again writes the same
// bytes: "000000006b27ea64" for minute 0.
std::string IdOf(const RunOutcome& outcome) {
  char id[17];
  std::snprintf(id, sizeof id, "%016llx",
                static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                    outcome.started.time_since_epoch())
                                                    .count()));
  return id;
}

// Saves `run` as RunAndSave does: the report written into the target and
// the listing reported to it as a run does, then the record kept.
void Save(const fs::path& dir, const SavedRun& run) {
  SaveTarget target = OpenSaveTarget(dir.string(), "127.0.0.1");
  target.record_id = IdOf(run.outcome);
  RunOptions options = Options();
  StartRecording(&target, &options);
  options.report_copy->Write(run.report);
  options.listing_reported(run.listing);
  SaveRecord(target, Options(), run.outcome, kVersion);
}

// The save in a child process, killed `delay` after the fork (never, when
// negative). True when the kill came before the save ended.
bool SaveInChild(const fs::path& dir, const SavedRun& run, std::chrono::microseconds delay) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      Save(dir, run);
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

// A save killed at random instants, some hundreds of times, its clock ahead
// of the last record's or behind it: every file is whole, and either the one
// before the save or the one it writes; the journal replays to the
// inventory.json left, and the next save leaves it as an unbroken save
// would have.
TEST(SaveRecordTest, KilledAtAnyInstantEachFileIsTheOldOrTheNew) {
  const fs::path base = fs::path(::testing::TempDir()) /
                        ("vinv-kill-" + std::to_string(::getpid()));
  const fs::path dir = base / "rec";
  const SavedRun first = WholeRun("FIRST", 0);
  // The second save a minute after the first, and with the clock an hour
  // behind it: which line is whose is told by the records' ids, not by
  // their times.
  for (const int minute : {1, -60}) {
    SCOPED_TRACE("the second save at minute " + std::to_string(minute));
    const SavedRun second = WholeRun("SECOND", minute);
    fs::remove_all(dir);
    fs::create_directories(dir);
    Save(dir, first);
    Files old_files = ReadAll(dir);
    old_files[kJournal] = ReadFile(dir / kJournal);
    Save(dir, second);
    const Files new_files = ReadAll(dir);
    const std::optional<std::string> new_journal = ReadFile(dir / kJournal);
    ASSERT_TRUE(old_files.at(kJournal));
    ASSERT_TRUE(new_journal);
    ASSERT_TRUE(new_journal->starts_with(*old_files.at(kJournal))) << "appended, not rewritten";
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
    int killed = 0, all_old = 0, all_new = 0, mixed = 0, torn = 0;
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
      const auto record = ReadFile(dir / "127.0.0.1/inventory.json");
      bool was_torn = false;
      EXPECT_TRUE(ReplayAsRead(ReadFile(dir / kJournal), record, &was_torn) == RecordState(record))
          << "the journal after kill " << killed << " replays to another listing than the record's";
      torn += was_torn ? 1 : 0;
      Save(dir, second);
      EXPECT_TRUE(ReadFile(dir / kJournal) == new_journal)
          << "the journal after kill " << killed << " and the next save is not the unbroken one";
      // The change counters too: each change counted once, however the kill fell.
      const auto totals = [](const std::optional<std::string>& text) {
        return text ? nlohmann::json::parse(*text).value("vlan_changes_total", nlohmann::json())
                    : nlohmann::json();
      };
      EXPECT_EQ(totals(ReadFile(dir / "127.0.0.1/last-run.json")),
                totals(new_files.at("127.0.0.1/last-run.json")))
          << "the change counters after kill " << killed << " and the next save";
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(killed, kKills) << "the kills came too late: each save took under " << span.count()
                              << " us";
    std::printf(
        "%d kills within %ld us of the save's start: %d left the old record, %d the new, "
        "%d a mix of whole old and new files; %d left a torn journal line\n",
        killed, static_cast<long>(span.count()), all_old, all_new, mixed, torn);
  }
  fs::remove_all(base);
}

// Runs with adds, removals, renames and one with no change: a line for the
// first record and for each change, exactly, and the journal's replay is the
// record's listing after every run. A folder saved before there was a journal
// starts one at its next good record; a failed run cuts a torn line.
TEST(SaveRecordTest, TheJournalKeepsEachChangeAndReplaysToTheRecord) {
  const fs::path dir = fs::path(::testing::TempDir()) /
                       ("vinv-journal-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Step {
    std::vector<vsim::Vlan> vlans;
    std::string line;  // appended by the save; empty for none
  };
  const std::vector<Step> steps = {
      {{{1, "HEARTH_GROVE"}, {10, "SERVERS"}, {90, "DMZ"}},
       R"({"started":"2026-12-20T14:47:00Z","since":null,"record":"000000006b27ea64",)"
       R"("since_record":null,"added":[{"id":1,"name":"HEARTH_GROVE"},)"
       R"({"id":10,"name":"SERVERS"},{"id":90,"name":"DMZ"}],"removed":[],"renamed":[]})"},
      {{{1, "HEARTH_GROVE"}, {10, "SERVERS"}, {90, "DMZ"}}, ""},
      {{{1, "HEARTH_GROVE"}, {10, "SERVER_ROOM"}, {130, "NEW_LAB"}},
       R"({"started":"2026-12-20T14:49:00Z","since":"2026-12-20T14:48:00Z",)"
       R"("record":"000000006b27eadc","since_record":"000000006b27eaa0",)"
       R"("added":[{"id":130,"name":"NEW_LAB"}],"removed":[{"id":90,"name":"DMZ"}],)"
       R"("renamed":[{"id":10,"from":"SERVERS","to":"SERVER_ROOM"}]})"},
      {{{10, "SERV\xff"}, {1, "HEARTH_GROVE"}},
       R"({"started":"2026-12-20T14:50:00Z","since":"2026-12-20T14:49:00Z",)"
       R"("record":"000000006b27eb18","since_record":"000000006b27eadc","added":[],)"
       R"("removed":[{"id":130,"name":"NEW_LAB"}],)"
       R"("renamed":[{"id":10,"from":"SERVER_ROOM","to":"SERV)"
       "\xef\xbf\xbd"
       R"(","to_hex":"53455256ff"}]})"},
  };
  std::string expected;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Save(dir, ListingRun(steps[i].vlans, static_cast<int>(i)));
    if (!steps[i].line.empty()) expected += steps[i].line + "\n";
    const auto journal = ReadFile(dir / kJournal);
    EXPECT_EQ(journal, expected) << "after run " << i + 1;
    const auto record = ReadFile(dir / "127.0.0.1/inventory.json");
    bool torn = false;
    EXPECT_EQ(ReplayAsRead(journal, record, &torn), RecordState(record)) << "after run " << i + 1;
  }

  // Saved before the journal: the next good record starts it, changed or not.
  fs::remove(dir / kJournal);
  Save(dir, ListingRun(steps.back().vlans, 10));
  EXPECT_EQ(ReadFile(dir / kJournal),
            R"({"started":"2026-12-20T14:57:00Z","since":null,"record":"000000006b27ecbc",)"
            R"("since_record":"000000006b27eb18","added":[{"id":1,"name":"HEARTH_GROVE"},)"
            R"({"id":10,"name":"SERV)"
            "\xef\xbf\xbd"
            R"(","name_hex":"53455256ff"}],)"
            R"("removed":[],"renamed":[]})"
            "\n");

  // A torn line, cut by the next run even when it fails.
  const auto whole = ReadFile(dir / kJournal);
  std::ofstream(dir / kJournal, std::ios::app) << R"({"started":"2026-12-20T1)";
  RunOutcome failed;
  failed.started = std::chrono::system_clock::time_point(std::chrono::seconds(1797778020 + 660));
  failed.ok = false;
  failed.failure_kind = "timeout";
  failed.failure_message = "no reply";
  SaveRecord(OpenSaveTarget(dir.string(), "127.0.0.1"), Options(), failed, kVersion);
  EXPECT_EQ(ReadFile(dir / kJournal), whole);

  // Grown to its bound by saves that rename all of 4,094 VLANs: the save
  // whose line would take it past the bound folds it instead, and the
  // journal stays one the status reads and that replays to the record.
  const std::optional<Folder> own = [&] {
    std::string problem;
    return OpenRecordFolder((dir / "127.0.0.1").string(), &problem);
  }();
  ASSERT_TRUE(own);
  std::uintmax_t last_size = 0;
  int after_fold = -1;
  for (int round = 0; after_fold < 2 && round < 200; ++round) {
    std::vector<vsim::Vlan> vlans;
    const std::string stem(28, static_cast<char>('A' + round % 26));
    for (int id = 1; id <= 4094; ++id) vlans.push_back({id, stem + std::to_string(id)});
    ASSERT_NO_THROW(Save(dir, ListingRun(vlans, 20 + round))) << "round " << round;
    const std::uintmax_t size = fs::file_size(dir / kJournal);
    ASSERT_LE(size, kJournalBound) << "round " << round << ": the journal is past its bound";
    if (after_fold < 0 && size < last_size) after_fold = 0;
    last_size = size;
    if (after_fold < 0) continue;
    const RecordFileText read = ReadRecordFile(*own, kJournalFile);
    ASSERT_EQ(read.state, RecordFileText::State::kRead)
        << "round " << round << ": " << read.problem;
    bool torn = false;
    const auto record = ReadFile(dir / "127.0.0.1/inventory.json");
    EXPECT_EQ(ReplayAsRead(read.text, record, &torn), RecordState(record)) << "round " << round;
    ++after_fold;
  }
  EXPECT_GE(after_fold, 0) << "the journal never folded";
  fs::remove_all(dir);
}

// Every line of a journal replayed, none dropped: what a reader that trusts
// the journal (jq) makes of it.
JournalState FullReplay(const std::optional<std::string>& journal) {
  std::string problem;
  const auto parsed = journal ? ParseJournal(*journal, &problem) : std::nullopt;
  JournalState state;
  if (parsed) {
    for (const auto& entry : parsed->entries) ApplyEntry(entry, &state);
  }
  return state;
}

// A save killed in the last record's own second, by a version before
// records had ids, leaves a line at that time: the next save cuts it. A record moved aside costs no
// history: a failed run keeps the journal and the next good one goes on from its replay.
TEST(SaveRecordTest, AKilledSavesLineInTheRecordsSecondIsCutAndAMovedRecordKeepsTheJournal) {
  const fs::path dir = fs::path(::testing::TempDir()) /
                       ("vinv-journal-second-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path inventory = dir / "127.0.0.1/inventory.json";
  Save(dir, ListingRun({{1, "A"}, {10, "B"}}, 0));
  // As a version before records had ids kept them: no id in the record, none
  // in the lines.
  const std::string ids = R"("record":"000000006b27ea64","since_record":null,)";
  std::string journal_text = *ReadFile(dir / kJournal);
  journal_text.erase(journal_text.find(ids), ids.size());
  std::ofstream(dir / kJournal, std::ios::binary) << journal_text;
  std::string record_text = *ReadFile(inventory);
  const std::string id = "\n  \"id\": \"000000006b27ea64\",";
  record_text.erase(record_text.find(id), id.size());
  std::ofstream(inventory, std::ios::binary) << record_text;
  std::ofstream(dir / kJournal, std::ios::app)
      << R"({"started":"2026-12-20T14:47:00Z","since":"2026-12-20T14:47:00Z",)"
         R"("added":[{"id":99,"name":"GHOST"}],"removed":[],"renamed":[]})"
      << "\n";
  Save(dir, ListingRun({{1, "A"}, {10, "B"}, {20, "C"}}, 1));
  const auto journal = ReadFile(dir / kJournal);
  EXPECT_EQ(FullReplay(journal), RecordState(ReadFile(inventory)));
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->find("GHOST"), std::string::npos) << *journal;

  fs::rename(inventory, dir / "aside.json");
  RunOutcome failed;
  failed.started = std::chrono::system_clock::time_point(std::chrono::seconds(1797778020 + 120));
  failed.ok = false;
  failed.failure_kind = "timeout";
  failed.failure_message = "no reply";
  SaveRecord(OpenSaveTarget(dir.string(), "127.0.0.1"), Options(), failed, kVersion);
  EXPECT_EQ(ReadFile(dir / kJournal), journal);
  Save(dir, ListingRun({{1, "A"}, {20, "C"}}, 3));
  const auto after = ReadFile(dir / kJournal);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->substr(0, journal->size()), *journal);
  EXPECT_EQ(FullReplay(after), RecordState(ReadFile(inventory)));
  fs::remove_all(dir);
}

// A listing cut short where inventory.json cannot tell what the last record
// held (moved aside, damaged): what the journal's replay held is carried, as
// last seen at its last line, and the journal still replays to the record.
TEST(SaveRecordTest, ACutListingWithoutARecordToReadCarriesTheJournals) {
  const fs::path dir = fs::path(::testing::TempDir()) /
                       ("vinv-journal-cut-" + std::to_string(::getpid()));
  const fs::path inventory = dir / "127.0.0.1/inventory.json";
  const std::vector<vsim::Vlan> before = {{1, "A"}, {10, "B"}, {20, "C"}, {30, "D"}};
  for (const char* what : {"moved aside", "damaged"}) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    Save(dir, ListingRun({{1, "A"}, {10, "B"}}, 0));
    Save(dir, ListingRun(before, 1));
    if (std::string(what) == "moved aside") {
      fs::rename(inventory, dir / "aside.json");
    } else {
      std::ofstream(inventory, std::ios::binary) << "{";
    }
    // The reply ends at the '#' in VLAN 20's name, after a new VLAN 5.
    SavedRun cut = ListingRun({{1, "A"}, {5, "NEW"}, {10, "B"}, {20, "C#2"}, {30, "D"}}, 2);
    cut.listing.resize(cut.listing.find('#') + 1);
    Save(dir, cut);
    std::string problem;
    const auto record = ReadFile(inventory);
    ASSERT_TRUE(record) << what;
    const auto kept =
        ReadInventoryRecord(*record, "127.0.0.1", kInventoryFile, VlanNames::kKeep, &problem);
    ASSERT_TRUE(kept) << what << ": " << problem;
    EXPECT_FALSE(kept->complete) << what;
    std::vector<std::pair<int, std::int64_t>> seen;
    for (const auto& v : kept->vlans) seen.emplace_back(v.id, v.last_seen);
    const std::int64_t second = 1797778020 + 60;
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::int64_t>>{
                        {1, 0}, {5, 0}, {10, 0}, {20, second}, {30, second}}))
        << what;
    const auto journal = ReadFile(dir / kJournal);
    EXPECT_EQ(FullReplay(journal), RecordState(record)) << what;
    ASSERT_TRUE(journal);
    const std::string_view text = *journal;
    const std::size_t start = text.rfind('\n', text.size() - 2) + 1;  // the last line's
    const auto last = ParseJournalLine(text.substr(start, text.size() - 1 - start), &problem);
    ASSERT_TRUE(last) << what << ": " << problem;
    EXPECT_TRUE(last->removed.empty()) << what << ": " << *journal;
    EXPECT_EQ(last->added, (std::vector<ListedVlan>{{5, "NEW"}})) << what;
  }
  fs::remove_all(dir);
}

// What sits where the journal should be and is no journal of the save's (a
// FIFO, a link, a file a byte past the bound) fails the save at once and by
// name, and the status's reading refuses it by name; the record stays as it
// was. A journal of exactly the bound, as a save may leave it, is read by
// both.
TEST(SaveRecordTest, WhatIsNoJournalFailsTheSaveAtOnceAndAJournalOfTheBoundIsRead) {
  const fs::path dir = fs::path(::testing::TempDir()) /
                       ("vinv-journal-odd-" + std::to_string(::getpid()));
  const fs::path journal = dir / kJournal;
  const std::string path = journal.string();
  // A journal of `size` bytes: the first save's one line, padded with the
  // blanks JSON allows before its line feed.
  const auto padded = [&](std::size_t size) {
    const std::optional<std::string> line = ReadFile(journal);
    ASSERT_TRUE(line);
    std::ofstream(journal, std::ios::binary | std::ios::trunc)
        << line->substr(0, line->size() - 1) << std::string(size - line->size(), ' ') << '\n';
  };
  struct Case {
    std::string what;
    std::function<void()> plant;
    std::string save_failure;  // empty: the save goes through
    std::string read_problem;  // the status's; empty: read
  };
  const std::vector<Case> cases = {
      {"a FIFO",
       [&] {
         fs::remove(journal);
         ASSERT_EQ(::mkfifo(journal.c_str(), 0644), 0);
       },
       path + ": not a regular file", "history.jsonl: not a regular file (a FIFO)"},
      {"a link to a journal",
       [&] {
         fs::rename(journal, dir / "elsewhere.jsonl");
         fs::create_symlink(dir / "elsewhere.jsonl", journal);
       },
       path + ": Too many levels of symbolic links",
       "history.jsonl: not a regular file (a symbolic link)"},
      {"a byte past the bound", [&] { padded(kJournalBound + 1); }, path + ": larger than 16 MiB",
       "history.jsonl: larger than a record may be (16 MiB)"},
      {"exactly the bound", [&] { padded(kJournalBound); }, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    Save(dir, WholeRun("A", 0));
    const auto record = ReadFile(dir / "127.0.0.1/inventory.json");
    c.plant();
    std::string problem;
    const std::optional<Folder> own = OpenRecordFolder((dir / "127.0.0.1").string(), &problem);
    ASSERT_TRUE(own) << problem;
    const RecordFileText read = ReadRecordFile(*own, kJournalFile);
    EXPECT_EQ(read.state == RecordFileText::State::kRead ? "read" : "refused: " + read.problem,
              c.read_problem.empty() ? "read" : "refused: " + c.read_problem);
    try {
      Save(dir, WholeRun("A", 1));
      EXPECT_EQ(c.save_failure, "") << "taken for the journal";
      EXPECT_EQ(fs::file_size(journal), kJournalBound) << "the listing did not change";
    } catch (const Failure& f) {
      EXPECT_EQ(f.message(), c.save_failure);
      EXPECT_EQ(ReadFile(dir / "127.0.0.1/inventory.json"), record);
    }
  }
  fs::remove_all(dir);
}

// A last line damaged past its time (a disk error, a hand edit) fails the
// save by name before anything is appended after it: the record and the
// journal stay as they were, and the message says what is wrong.
TEST(SaveRecordTest, ADamagedLastLineFailsTheSaveByName) {
  const fs::path dir = fs::path(::testing::TempDir()) /
                       ("vinv-journal-damaged-" + std::to_string(::getpid()));
  const std::pair<const char*, const char*> cases[] = {
      {R"({"started":"2026-12-20T14:48:00Z","since":"2026-12-20T14:47:00Z","added":[{"id":5)",
       "not a JSON object"},
      {R"({"started":"2026-12-20T14:48:00Z","since":"2026-12-20T14:47:00Z","added":[],"removed":[]})",
       "'added', 'removed' or 'renamed' is missing or holds a wrong entry"},
      {R"({"started":"2026-12-20T14:48:00Z","since":"yesterday","added":[],"removed":[],"renamed":[]})",
       "'since' is missing or neither null nor a UTC time"},
  };
  for (const auto& [line, problem] : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    Save(dir, ListingRun({{1, "A"}}, 0));
    std::ofstream(dir / kJournal, std::ios::app) << line << "\n";
    const Files before = ReadAll(dir);
    const auto journal = ReadFile(dir / kJournal);
    try {
      Save(dir, ListingRun({{1, "A"}, {20, "B"}}, 2));
      ADD_FAILURE() << "saved after a damaged last line: " << line;
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), "save failed");
      EXPECT_EQ(f.message(), (dir / kJournal).string() + ": last line: " + problem);
    }
    EXPECT_EQ(ReadFile(dir / "127.0.0.1/inventory.json"), before.at("127.0.0.1/inventory.json"))
        << line;
    EXPECT_EQ(ReadFile(dir / kJournal), journal) << line;
  }
  fs::remove_all(dir);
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
