// vlan-inventory-bench: how the tool's cost compares with the least the
// dialog costs, what keeping the record (--save) adds to a run, and how reply
// collection grows with the reply. Prints a
// table and asserts nothing; bench/run.sh builds and runs it.
//
//   vlan-inventory-bench [--runs N] [--samples] [--dialog-only] [--tool PATH] [--sim PATH]
//   vlan-inventory-bench --ssh-dialog LABEL --tool SSH_BUILD [--runs N] [--samples]
//                        -- SSH_COMMAND...
//
// It re-runs itself as the floor client and as the measured child of the
// memory case (the --floor and --collect-child forms below). --ssh-dialog
// is bench/ssh.sh's: an SSH build of the tool against OpenSSH's own client
// (SSH_COMMAND, "ssh -tt ..."), the floor client driving it over its
// standard input and output, both logging in to the sshd the script runs in
// this network namespace.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "child.h"
#include "floor_client.h"
#include "inventory/run_state.h"
#include "inventory/vlan_listing.h"
#include "listing_writer.h"
#include "platform/failure.h"
#include "reach/reach.h"
#include "record/journal.h"
#include "record/record_json.h"
#include "support/private_netns.h"
#include "switch_cli/switch_cli.h"

namespace vinv::bench {
namespace {

constexpr char kProgram[] = "vlan-inventory-bench";
constexpr char kSetupFailed[] = "benchmark setup failed";
constexpr std::uint16_t kSwitchPort = 23;
constexpr int kDefaultRuns = 7;
constexpr int kSimVlans = 4094;
constexpr int kSimPageLines = 20;
constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kCollectSizesMiB[] = {1, 4, 15};
// The tool against the floor: wall time at most this much of the floor's, CPU
// time no more than the floor's.
constexpr double kWallTargetRatio = 1.10;
constexpr double kCpuTargetRatio = 1.0;
// What a save adds to a run against the floor of its writes.
constexpr double kSaveTargetRatio = 1.5;
// The SSH build against OpenSSH's client doing the same dialog, wall and CPU.
constexpr double kSshTargetRatio = 1.10;
// The largest collect size's time per MiB against the smallest's.
constexpr double kScalingTargetRatio = 1.2;
constexpr double kMemoryAllowanceMiB = 8;
constexpr double kMemoryPerReply = 2;

struct Config {
  int runs = kDefaultRuns;
  std::string tool = VINV_BENCH_TOOL;
  std::string sim = VINV_BENCH_SIM;
  std::string save_floor = VINV_BENCH_SAVE_FLOOR;
  bool samples = false;                  // every measured run to stderr, to judge the noise
  bool dialog_only = false;              // only the two rows against the simulator
  std::vector<std::string> ssh_command;  // --ssh-dialog: OpenSSH's client, logging in
  std::string ssh_label;                 // and the name of its row
};

std::string SelfPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw Failure(kSetupFailed, ErrnoText("/proc/self/exe", errno));
  return std::string(buf, static_cast<std::size_t>(n));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double ThreadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

// The tool's report lines, which the floor writes one write() each. Every line
// but the listing holds one CR LF, its own end; the listing, which follows the
// "iRC:=" line and ends at its first prompt character, holds its rows' line
// breaks besides. 0 when the report is not of that shape.
std::size_t ReportLines(std::string_view report) {
  constexpr std::string_view kLoginLine = "\r\niRC:=";
  const std::size_t login = report.find(kLoginLine);
  if (login == std::string_view::npos) return 0;
  const std::size_t listing = report.find("\r\n", login + kLoginLine.size());
  if (listing == std::string_view::npos) return 0;
  const std::size_t prompt = report.find_first_of("#>", listing + 2);
  if (prompt == std::string_view::npos) return 0;
  const std::size_t inner = Count(report.substr(listing + 2, prompt + 1 - (listing + 2)), "\r\n");
  return Count(report, "\r\n") - inner;
}

// --- the switch dialog, end to end -----------------------------------------

struct DialogRows {
  std::vector<ChildRun> tool, floor;
  std::vector<ChildRun> save;  // the tool with --save, its record kept in dir/rec
  // The same, its record in dir/rec-journal behind a journal of kJournalLines.
  std::vector<ChildRun> save_journal;
  // The save's writes alone (save_floor) into dir/rec-floor, and the same
  // program stopped after reading the bytes (save_floor_read).
  std::vector<ChildRun> save_floor, save_floor_read;
  FloorReport report;
  double echo_ms = 0;
};

// Runs a child with its output in dir/NAME.out and NAME.err; anything but a
// clean exit ends the benchmark, as its numbers would measure a failure.
ChildRun RunChecked(const std::vector<std::string>& argv, const std::string& dir,
                    const std::string& name) {
  ChildRun run = RunChild(argv, dir + "/" + name + ".out", dir + "/" + name + ".err");
  if (!ExitedCleanly(run.status)) {
    std::string err = ReadFile(dir + "/" + name + ".err");
    while (!err.empty() && err.back() == '\n') err.pop_back();
    throw Failure(kSetupFailed, argv[0] + " (" + name + "): " + StatusText(run.status) +
                                    (err.empty() ? "" : ": " + err));
  }
  return run;
}

// The simulated switch as the test scripts start it: --background returns
// once it listens (or fails with the cause), --stop ends it and waits.
class Simulator {
 public:
  Simulator(const std::string& path, const std::string& dir)
      : path_(path), dir_(dir), pid_file_(dir + "/sim.pid") {
    RunChecked({path_, "--port", std::to_string(kSwitchPort), "--vlans", std::to_string(kSimVlans),
                "--page-lines", std::to_string(kSimPageLines), "--background", pid_file_},
               dir_, "sim");
  }
  ~Simulator() {
    try {
      RunChecked({path_, "--stop", pid_file_}, dir_, "sim-stop");
    } catch (const Failure&) {
      // Nothing more to do at the end; the port is the machine's loopback.
    }
  }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

 private:
  std::string path_;
  std::string dir_;
  std::string pid_file_;
};

ChildRun RunTool(const Config& config, const std::string& dir) {
  return RunChecked({config.tool}, dir, "tool");
}

// Every run but the first finds a record to compare with and keep as
// previous.json, as a timer's runs do.
ChildRun RunToolSaving(const Config& config, const std::string& dir) {
  return RunChecked({config.tool, "--save", dir + "/rec"}, dir, "tool");
}

constexpr int kJournalLines = 1000;

// A journal of kJournalLines behind the record of DIR/127.0.0.1, as a long
// life of changes leaves it: the record's listing less its last VLAN first,
// then that VLAN added and taken away by turns, each a minute after the one
// before, the last line giving the record's listing.
void GrowJournal(const std::string& rec) {
  const std::string own = rec + "/127.0.0.1";
  std::string problem;
  const auto record = ReadInventoryRecord(ReadFile(own + "/" + kInventoryFile), "127.0.0.1",
                                          kInventoryFile, VlanNames::kKeep, &problem);
  if (!record || record->vlans.empty()) throw Failure(kSetupFailed, own + ": " + problem);
  JournalState state = StateOf(record->vlans);
  const auto last = std::prev(state.end());
  const ListedVlan toggled{last->first, last->second};
  state.erase(last);
  std::int64_t at = record->started_s - 60 * kJournalLines;
  JournalEntry first;
  first.started = at;
  for (const auto& [id, name] : state) first.added.push_back({id, name});
  std::string text = JournalLine(first);
  for (int i = 1; i < kJournalLines; ++i) {
    JournalEntry entry;
    entry.since = at;
    entry.started = at += 60;
    (i % 2 == 1 ? entry.added : entry.removed).push_back(toggled);
    text += JournalLine(entry);
  }
  std::ofstream(own + "/" + kJournalFile, std::ios::binary | std::ios::trunc) << text;
}

ChildRun RunFloor(const std::string& self, const FloorReport& report, const std::string& dir) {
  return RunChecked({self, "--floor", std::to_string(kSwitchPort), std::to_string(report.lines),
                     std::to_string(report.bytes)},
                    dir, "floor");
}

DialogRows MeasureDialog(const Config& config, const std::string& self, const std::string& dir) {
  Simulator sim(config.sim, dir);
  DialogRows rows;
  // A first run of each warms the page cache and tells the report's size.
  const ChildRun warm = RunTool(config, dir);
  const std::string report = ReadFile(dir + "/tool.out");
  if (report.size() < 3 || report.compare(report.size() - 3, 3, "m\r\n") != 0) {
    throw Failure(kSetupFailed, "vlan-inventory's report does not end in the line \"m\"");
  }
  if (warm.write_calls <= 0 || warm.write_bytes != static_cast<long long>(report.size())) {
    throw Failure(kSetupFailed, "no write count for vlan-inventory from /proc/PID/io");
  }
  rows.report.lines = ReportLines(report);
  rows.report.bytes = report.size();
  if (rows.report.lines == 0) throw Failure(kSetupFailed, "vlan-inventory's report has no listing");
  if (::mkdir((dir + "/rec").c_str(), 0755) != 0) {
    throw Failure(kSetupFailed, ErrnoText(dir + "/rec", errno));
  }
  RunToolSaving(config, dir);
  if (::mkdir((dir + "/rec-journal").c_str(), 0755) != 0) {
    throw Failure(kSetupFailed, ErrnoText(dir + "/rec-journal", errno));
  }
  RunChecked({config.tool, "--save", dir + "/rec-journal"}, dir, "tool");
  GrowJournal(dir + "/rec-journal");
  // The floor writes a save's files over a copy of a record that a second
  // save left (previous.json, the journal and all).
  const ChildRun second_save = RunToolSaving(config, dir);
  std::filesystem::copy(dir + "/rec", dir + "/rec-floor", std::filesystem::copy_options::recursive);
  const std::vector<std::string> save_floor = {config.save_floor, dir + "/rec", dir + "/rec-floor",
                                               "127.0.0.1"};
  std::vector<std::string> save_floor_read = save_floor;
  save_floor_read.push_back("--read-only");
  const ChildRun floor_of_save = RunChecked(save_floor, dir, "save-floor");
  if (floor_of_save.write_bytes != second_save.write_bytes - warm.write_bytes) {
    throw Failure(kSetupFailed, "the save's floor writes " +
                                    std::to_string(floor_of_save.write_bytes) +
                                    " bytes, the save " +
                                    std::to_string(second_save.write_bytes - warm.write_bytes));
  }
  const ChildRun floor = RunFloor(self, rows.report, dir);
  if (floor.write_calls != static_cast<long long>(rows.report.lines) ||
      floor.write_bytes != warm.write_bytes) {
    throw Failure(kSetupFailed, "the floor client's writes are not one per report line");
  }
  // Interleaved, so a slow patch of the machine hits both alike.
  for (int i = 0; i < config.runs; ++i) {
    rows.tool.push_back(RunTool(config, dir));
    rows.floor.push_back(RunFloor(self, rows.report, dir));
    rows.save.push_back(RunToolSaving(config, dir));
    rows.save_journal.push_back(
        RunChecked({config.tool, "--save", dir + "/rec-journal"}, dir, "tool"));
    rows.save_floor.push_back(RunChecked(save_floor, dir, "save-floor"));
    rows.save_floor_read.push_back(RunChecked(save_floor_read, dir, "save-floor"));
    if (config.samples) {
      for (const auto& [name, run] :
           {std::pair{"inventory", rows.tool.back()}, std::pair{"floor", rows.floor.back()},
            std::pair{"save", rows.save.back()}}) {
        std::fprintf(stderr, "%s-4094: %.2f ms wall, %.2f ms cpu, %ld KiB\n", name, run.wall_ms,
                     run.cpu_ms, run.peak_rss_kib);
      }
    }
  }
  std::vector<double> echo;
  for (int i = 0; i < config.runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    PingDetail detail;
    if (!PingHost("127.0.0.1", kEchoTimeoutMs, kEchoSize, &detail)) {
      throw Failure(kSetupFailed,
                    "echo probe of 127.0.0.1 failed (" + std::to_string(detail.last_error) + ")");
    }
    echo.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  rows.echo_ms = Median(echo);
  return rows;
}

// --- reply collection, in process -----------------------------------------

struct CollectRun {
  double wall_ms = 0;
  double cpu_ms = 0;
  std::size_t reply_bytes = 0;
};

// What the tool does with "show vlan": collect the paged reply, then parse it
// into report lines on report_fd.
CollectRun CollectOnce(std::uint16_t port, int report_fd) {
  RunState run(report_fd);
  run.conn.Host = "127.0.0.1";
  run.conn.Port = port;
  run.conn.Connect(kConnectLimitMs);
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = ThreadCpuMs();
  run.sData = SwitchCommand(run.conn, "show vlan");
  CollectRun result;
  result.reply_bytes = run.sData.size();
  ParseVlanListing(run);
  run.out.Flush();
  result.cpu_ms = ThreadCpuMs() - cpu_start;
  result.wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  SwitchDisconnect(run.conn);
  return result;
}

int OpenDevNull() {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw Failure(kSetupFailed, ErrnoText("/dev/null", errno));
  return fd;
}

struct ScalingRow {
  std::size_t size_mib = 0;
  std::size_t runs = 0;
  std::size_t reply_bytes = 0;
  double wall_ms = 0;
  double cpu_ms = 0;
  double ms_per_mib = 0;
  double cpu_ms_per_mib = 0;
};

struct MemoryRow {
  std::size_t reply_bytes = 0;
  long peak_rss_kib = 0;
  long launcher_rss_kib = 0;
};

long RssAnonKib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  }
  return 0;
}

// In a child of its own, so what earlier cases left on this process's heap
// cannot show in its peak.
MemoryRow MeasureMemory(ListingWriter& writer, const std::string& self, const std::string& dir) {
  const std::size_t rows = writer.RowsFor(kCollectSizesMiB[std::size(kCollectSizesMiB) - 1] * kMiB);
  writer.SetRows(rows);
  MemoryRow row;
  row.launcher_rss_kib = RssAnonKib();
  const ChildRun run =
      RunChecked({self, "--collect-child", std::to_string(writer.Port())}, dir, "collect");
  row.reply_bytes = std::strtoul(ReadFile(dir + "/collect.out").c_str(), nullptr, 10);
  row.peak_rss_kib = run.peak_rss_kib;
  return row;
}

// Rounds of all sizes, so a slow patch of the machine hits every size alike;
// within a round a smaller size runs more often (1 MiB four times, 4 MiB
// twice), its runs being short and their median the noisier.
std::vector<ScalingRow> MeasureScaling(ListingWriter& writer, const Config& config) {
  const int null_fd = OpenDevNull();
  constexpr std::size_t kSizes = std::size(kCollectSizesMiB);
  const std::size_t largest = kCollectSizesMiB[kSizes - 1];
  std::vector<double> wall[kSizes], cpu[kSizes];
  std::vector<ScalingRow> table(kSizes);
  for (int round = -1; round < config.runs; ++round) {
    for (std::size_t s = 0; s < kSizes; ++s) {
      const std::size_t mib = kCollectSizesMiB[s];
      writer.SetRows(writer.RowsFor(mib * kMiB));
      const auto repeats = static_cast<int>(
          std::lround(std::sqrt(static_cast<double>(largest) / static_cast<double>(mib))));
      for (int i = 0; i < repeats; ++i) {
        const CollectRun r = CollectOnce(writer.Port(), null_fd);
        table[s].reply_bytes = r.reply_bytes;
        if (round < 0) break;  // the warm-up round
        wall[s].push_back(r.wall_ms);
        cpu[s].push_back(r.cpu_ms);
        if (config.samples) {
          std::fprintf(stderr, "collect %zu MiB: %.2f ms wall, %.2f ms cpu\n", mib, r.wall_ms,
                       r.cpu_ms);
        }
      }
    }
  }
  for (std::size_t s = 0; s < kSizes; ++s) {
    ScalingRow& row = table[s];
    row.size_mib = kCollectSizesMiB[s];
    row.runs = wall[s].size();
    row.wall_ms = Median(wall[s]);
    row.cpu_ms = Median(cpu[s]);
    const double reply_mib = static_cast<double>(row.reply_bytes) / kMiB;
    row.ms_per_mib = row.wall_ms / reply_mib;
    row.cpu_ms_per_mib = row.cpu_ms / reply_mib;
  }
  ::close(null_fd);
  return table;
}

// --- the table -------------------------------------------------------------

double MaxRssMib(const std::vector<ChildRun>& runs) {
  long kib = 0;
  for (const ChildRun& r : runs) kib = std::max(kib, r.peak_rss_kib);
  return static_cast<double>(kib) / 1024;
}

template <typename Field>
double MedianOf(const std::vector<ChildRun>& runs, Field field) {
  std::vector<double> v;
  v.reserve(runs.size());
  for (const ChildRun& r : runs) v.push_back(static_cast<double>(std::invoke(field, r)));
  return Median(v);
}

void PrintDialog(const Config& config, const DialogRows& dialog) {
  const double tool_wall = MedianOf(dialog.tool, &ChildRun::wall_ms);
  const double floor_wall = MedianOf(dialog.floor, &ChildRun::wall_ms);
  const double tool_cpu = MedianOf(dialog.tool, &ChildRun::cpu_ms);
  const double floor_cpu = MedianOf(dialog.floor, &ChildRun::cpu_ms);
  const double wall_ratio = tool_wall / floor_wall;
  const double cpu_ratio = tool_cpu / floor_cpu;
  std::printf("vlan-inventory benchmark: nproc %ld, median of %d runs each\n\n",
              ::sysconf(_SC_NPROCESSORS_ONLN), config.runs);
  std::printf("dialog with switch-sim --vlans %d --page-lines %d, report to a file:\n", kSimVlans,
              kSimPageLines);
  std::printf("  %-16s %10s %10s %12s %12s %12s\n", "case", "wall ms", "cpu ms", "peak RSS",
              "write calls", "write bytes");
  for (const auto& [name, runs] :
       {std::pair{"inventory-4094", &dialog.tool}, std::pair{"floor-4094", &dialog.floor},
        std::pair{"--save-4094", &dialog.save},
        std::pair{"--save-4094-j1000", &dialog.save_journal},
        std::pair{"save-floor", &dialog.save_floor},
        std::pair{"save-floor-read", &dialog.save_floor_read}}) {
    std::printf("  %-17s %10.2f %10.2f %8.1f MiB %12.0f %12.0f\n", name,
                MedianOf(*runs, &ChildRun::wall_ms), MedianOf(*runs, &ChildRun::cpu_ms),
                MaxRssMib(*runs), MedianOf(*runs, &ChildRun::write_calls),
                MedianOf(*runs, &ChildRun::write_bytes));
  }
  std::printf("  %-16s %9.2fx %9.2fx\n", "inventory/floor", wall_ratio, cpu_ratio);
  std::printf("  targets: wall <= %.2fx: %s; cpu <= %.2fx: %s\n", kWallTargetRatio,
              Verdict(wall_ratio <= kWallTargetRatio), kCpuTargetRatio,
              Verdict(cpu_ratio <= kCpuTargetRatio));
  std::printf(
      "  report: %zu lines, the floor writing one write() each; the floor skips the\n"
      "  echo probe, which alone takes %.3f ms (median)\n\n",
      dialog.report.lines, dialog.echo_ms);
  std::printf(
      "  a save (--save, the record of 4094 VLANs beside the last one) costs a run\n"
      "  %+.2f ms wall, %+.2f ms cpu, %+.1f MiB peak RSS (medians; RSS the largest)\n\n",
      MedianOf(dialog.save, &ChildRun::wall_ms) - tool_wall,
      MedianOf(dialog.save, &ChildRun::cpu_ms) - tool_cpu,
      MaxRssMib(dialog.save) - MaxRssMib(dialog.tool));
  std::printf(
      "  the same with a journal of %d lines behind the record (--save-4094-j1000):\n"
      "  %+.2f ms wall, %+.2f ms cpu against the save without one\n\n",
      kJournalLines,
      MedianOf(dialog.save_journal, &ChildRun::wall_ms) - MedianOf(dialog.save, &ChildRun::wall_ms),
      MedianOf(dialog.save_journal, &ChildRun::cpu_ms) - MedianOf(dialog.save, &ChildRun::cpu_ms));
  const double save_cpu = MedianOf(dialog.save, &ChildRun::cpu_ms) - tool_cpu;
  const double floor_cpu_of_save = MedianOf(dialog.save_floor, &ChildRun::cpu_ms) -
                                   MedianOf(dialog.save_floor_read, &ChildRun::cpu_ms);
  const double save_ratio = save_cpu / floor_cpu_of_save;
  std::printf(
      "  the save's floor (save-floor, less save-floor-read: the same files written,\n"
      "  synced and renamed, the folders synced, nothing computed): %.2f ms cpu;\n"
      "  the save against it: %.2fx   target <= %.1fx: %s\n\n",
      floor_cpu_of_save, save_ratio, kSaveTargetRatio, Verdict(save_ratio <= kSaveTargetRatio));
}

// --- the dialog over SSH ---------------------------------------------------

// --floor-over-ssh: the floor client's dialog through OpenSSH's client, its
// child here on a socket pair (its standard input and output), so that the
// CPU time this process's parent measures is the two together.
int RunFloorOverSsh(const FloorReport& report, const std::vector<std::string>& ssh) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw Failure(kSetupFailed, ErrnoText("socketpair", errno));
  }
  std::vector<char*> argv;
  argv.reserve(ssh.size() + 1);
  for (const std::string& arg : ssh) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw Failure(kSetupFailed, ErrnoText("fork", errno));
  if (child == 0) {
    ::dup2(pair[1], 0);
    ::dup2(pair[1], 1);
    ::execvp(argv[0], argv.data());
    std::_Exit(127);
  }
  ::close(pair[1]);
  RunFloorClientOn(pair[0], report);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ExitedCleanly(status)) throw Failure(kSetupFailed, ssh[0] + ": " + StatusText(status));
  return 0;
}

struct SshRows {
  std::vector<ChildRun> tool, client;
};

SshRows MeasureSshDialog(const Config& config, const std::string& self, const std::string& dir) {
  // A first run warms the page cache and tells the report's size.
  RunTool(config, dir);
  const std::string report = ReadFile(dir + "/tool.out");
  FloorReport floor;
  floor.lines = ReportLines(report);
  floor.bytes = report.size();
  if (floor.lines == 0 || report.size() < 3 || report.compare(report.size() - 3, 3, "m\r\n") != 0) {
    throw Failure(kSetupFailed, "the SSH build's report is no whole 4,094-VLAN report");
  }
  std::vector<std::string> argv{self, "--floor-over-ssh", std::to_string(floor.lines),
                                std::to_string(floor.bytes)};
  argv.insert(argv.end(), config.ssh_command.begin(), config.ssh_command.end());
  const ChildRun first = RunChecked(argv, dir, "floor");
  if (first.write_calls < static_cast<long long>(floor.lines) ||
      ReadFile(dir + "/floor.out").size() != report.size()) {
    throw Failure(kSetupFailed, "the client over ssh wrote no report of the tool's size");
  }
  SshRows rows;
  for (int i = 0; i < config.runs; ++i) {
    rows.tool.push_back(RunTool(config, dir));
    rows.client.push_back(RunChecked(argv, dir, "floor"));
    if (config.samples) {
      std::fprintf(stderr, "ssh: tool %.2f ms wall %.2f ms cpu; ssh -tt %.2f ms wall %.2f ms cpu\n",
                   rows.tool.back().wall_ms, rows.tool.back().cpu_ms, rows.client.back().wall_ms,
                   rows.client.back().cpu_ms);
    }
  }
  return rows;
}

void PrintSshDialog(const Config& config, const SshRows& rows) {
  const double tool_wall = MedianOf(rows.tool, &ChildRun::wall_ms);
  const double client_wall = MedianOf(rows.client, &ChildRun::wall_ms);
  const double tool_cpu = MedianOf(rows.tool, &ChildRun::cpu_ms);
  const double client_cpu = MedianOf(rows.client, &ChildRun::cpu_ms);
  std::printf(
      "dialog over SSH (sshd, switch-sim --stdio --vlans %d --page-lines %d), median of %d:\n",
      kSimVlans, kSimPageLines, config.runs);
  std::printf("  %-28s %10s %10s %12s\n", "case", "wall ms", "cpu ms", "peak RSS");
  for (const auto& [name, runs] : {std::pair{std::string("ssh-build-4094"), &rows.tool},
                                   std::pair{config.ssh_label, &rows.client}}) {
    std::printf("  %-28s %10.2f %10.2f %8.1f MiB\n", name.c_str(),
                MedianOf(*runs, &ChildRun::wall_ms), MedianOf(*runs, &ChildRun::cpu_ms),
                MedianOf(*runs, &ChildRun::peak_rss_kib) / 1024);
  }
  const double wall_ratio = tool_wall / client_wall;
  const double cpu_ratio = tool_cpu / client_cpu;
  std::printf("  %-28s %9.2fx %9.2fx\n", "ssh-build/ssh", wall_ratio, cpu_ratio);
  std::printf("  targets: wall <= %.2fx: %s; cpu <= %.2fx: %s\n", kSshTargetRatio,
              Verdict(wall_ratio <= kSshTargetRatio), kSshTargetRatio,
              Verdict(cpu_ratio <= kSshTargetRatio));
}

void PrintScaling(const std::vector<ScalingRow>& scaling, const MemoryRow& memory) {
  std::printf(
      "collect-scaling: SwitchCommand(\"show vlan\") + ParseVlanListing in process,\n"
      "generated listing paged every %d lines, report to /dev/null:\n",
      ListingWriter::kPageRows);
  std::printf("  %-8s %12s %5s %10s %10s %12s\n", "size", "reply bytes", "runs", "wall ms",
              "ms/MiB", "cpu ms/MiB");
  for (const ScalingRow& row : scaling) {
    std::printf("  %3zu MiB  %12zu %5zu %10.2f %10.2f %12.2f\n", row.size_mib, row.reply_bytes,
                row.runs, row.wall_ms, row.ms_per_mib, row.cpu_ms_per_mib);
  }
  const double scale = scaling.back().ms_per_mib / scaling.front().ms_per_mib;
  std::printf("  %zu MiB / %zu MiB per-MiB time: %.2fx   target <= %.1fx: %s\n\n",
              scaling.back().size_mib, scaling.front().size_mib, scale, kScalingTargetRatio,
              Verdict(scale <= kScalingTargetRatio));

  const double peak_mib = static_cast<double>(memory.peak_rss_kib) / 1024;
  const double reply_mib = static_cast<double>(memory.reply_bytes) / kMiB;
  const double limit_mib = kMemoryAllowanceMiB + kMemoryPerReply * reply_mib;
  std::printf("peak memory, %zu MiB case in a child process of its own (ru_maxrss):\n",
              scaling.back().size_mib);
  std::printf(
      "  %.1f MiB for a %.2f MiB reply (%.2fx the reply)   target < %.0f MiB + %.0fx reply = %.1f "
      "MiB: %s\n",
      peak_mib, reply_mib, peak_mib / reply_mib, kMemoryAllowanceMiB, kMemoryPerReply, limit_mib,
      Verdict(peak_mib < limit_mib));
  std::printf(
      "  (the launching process held %.1f MiB of private memory, a floor under any\n"
      "  child's ru_maxrss)\n",
      static_cast<double>(memory.launcher_rss_kib) / 1024);
}

// --- entry ------------------------------------------------------------------

std::string MakeWorkDir() {
  char dir[] = "/tmp/vinv-bench.XXXXXX";
  if (::mkdtemp(dir) == nullptr) throw Failure(kSetupFailed, ErrnoText("mkdtemp", errno));
  return dir;
}

void RemoveWorkDir(const std::string& dir) {
  for (const char* name : {"tool.out", "tool.err", "floor.out", "floor.err", "collect.out",
                           "collect.err", "save-floor.out", "save-floor.err"}) {
    ::unlink((dir + "/" + name).c_str());
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir + "/rec", ignored);
  std::filesystem::remove_all(dir + "/rec-journal", ignored);
  std::filesystem::remove_all(dir + "/rec-floor", ignored);
  ::rmdir(dir.c_str());
}

// The caller (bench/ssh.sh) made the network namespace, as root, with sshd.
int RunSshBenchmark(const Config& config) {
  const std::string self = SelfPath();
  const std::string dir = MakeWorkDir();
  try {
    PrintSshDialog(config, MeasureSshDialog(config, self, dir));
  } catch (...) {
    RemoveWorkDir(dir);
    throw;
  }
  RemoveWorkDir(dir);
  return 0;
}

int RunBenchmark(const Config& config) {
  // Before any thread: unshare refuses a multi-threaded caller. The
  // simulator gets port 23 there and the echo a loopback nobody else uses.
  if (const std::string problem = netns::EnterPrivateNetns(); !problem.empty()) {
    throw Failure("no private network", problem);
  }
  const std::string self = SelfPath();
  const std::string dir = MakeWorkDir();
  try {
    // The children first, while this process is still small.
    const DialogRows dialog = MeasureDialog(config, self, dir);
    if (config.dialog_only) {
      PrintDialog(config, dialog);
    } else {
      ListingWriter writer;
      const MemoryRow memory = MeasureMemory(writer, self, dir);
      const std::vector<ScalingRow> scaling = MeasureScaling(writer, config);
      PrintDialog(config, dialog);
      PrintScaling(scaling, memory);
    }
  } catch (...) {
    RemoveWorkDir(dir);
    throw;
  }
  RemoveWorkDir(dir);
  return 0;
}

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr,
               "%s: %s\nusage: %s [--runs N (at least 5)] [--samples] [--dialog-only] [--tool "
               "PATH] [--sim PATH]\n",
               kProgram, why.c_str(), kProgram);
  std::exit(2);
}

long Number(const char* text) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0) Usage(std::string("not a number: ") + text);
  return v;
}

int Main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--floor") {
    if (args.size() != 4) Usage("--floor PORT LINES BYTES");
    FloorReport report;
    report.lines = static_cast<std::size_t>(Number(args[2].c_str()));
    report.bytes = static_cast<std::size_t>(Number(args[3].c_str()));
    RunFloorClient(static_cast<std::uint16_t>(Number(args[1].c_str())), report);
    return 0;
  }
  if (!args.empty() && args[0] == "--floor-over-ssh") {
    if (args.size() < 4) Usage("--floor-over-ssh LINES BYTES SSH_COMMAND...");
    FloorReport report;
    report.lines = static_cast<std::size_t>(Number(args[1].c_str()));
    report.bytes = static_cast<std::size_t>(Number(args[2].c_str()));
    return RunFloorOverSsh(report, {args.begin() + 3, args.end()});
  }
  if (!args.empty() && args[0] == "--collect-child") {
    if (args.size() != 2) Usage("--collect-child PORT");
    const int null_fd = OpenDevNull();
    const CollectRun run =
        CollectOnce(static_cast<std::uint16_t>(Number(args[1].c_str())), null_fd);
    std::printf("%zu\n", run.reply_bytes);
    return 0;
  }
  Config config;
  bool ssh_dialog = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--ssh-dialog" && has_value) {
      ssh_dialog = true;
      config.ssh_label = args[++i];
    } else if (args[i] == "--" && ssh_dialog) {
      config.ssh_command.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (args[i] == "--runs" && has_value) {
      config.runs = static_cast<int>(Number(args[++i].c_str()));
      if (config.runs < 5) Usage("--runs wants at least 5, for a median worth the name");
    } else if (args[i] == "--tool" && has_value) {
      config.tool = args[++i];
    } else if (args[i] == "--sim" && has_value) {
      config.sim = args[++i];
    } else if (args[i] == "--samples") {
      config.samples = true;
    } else if (args[i] == "--dialog-only") {
      config.dialog_only = true;
    } else {
      Usage("unknown argument '" + args[i] + "'");
    }
  }
  if (ssh_dialog) {
    if (config.ssh_command.empty()) Usage("--ssh-dialog LABEL wants -- SSH_COMMAND...");
    return RunSshBenchmark(config);
  }
  return RunBenchmark(config);
}

}  // namespace
}  // namespace vinv::bench

int main(int argc, char** argv) {
  // A child that dies early must fail its send, not kill the benchmark.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return vinv::bench::Main(argc, argv);
  } catch (const vinv::Failure& f) {
    std::fprintf(stderr, "%s: %s: %s\n", vinv::bench::kProgram, f.kind().c_str(),
                 f.message().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", vinv::bench::kProgram, e.what());
  }
  return 1;
}
