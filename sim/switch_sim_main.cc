// The simulated switch as a program, for end-to-end runs of the tool. It is
// built as switch-sim and installed as vlan-inventory-switch-sim, the name
// its man page has; it speaks of itself by the latter. Prints
// "vlan-inventory-switch-sim listening on A:P" once it accepts connections;
// with --background that is when the command returns, the simulator going
// on in a process of its own, and --stop and --wait end and await it.
// With --stdio it listens nowhere and serves one session on its standard
// input and output, as the command an SSH server runs for a login.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "switch_sim.h"

namespace {

#define PROGRAM_NAME "vlan-inventory-switch-sim"

const char kUsage[] =
    "usage: " PROGRAM_NAME
    " [options]\n"
    "  --address A              listen address (default 127.0.0.1)\n"
    "  --port P                 listen port (default 23; 0 picks a free one)\n"
    "  --vlans V                typical | none | N (VLAN0001..N) |\n"
    "                           \"1=HEARTH_GROVE,10=SERVERS\"\n"
    "  --page-lines P           listing lines per page, 0 never pages (default 20)\n"
    "  --pager-clear TEXT       send TEXT after each pager answer (e.g. \"\\r\\e[2K\")\n"
    "  --listing-file FILE      send FILE's bytes as the listing lines instead of\n"
    "                           --vlans rows\n"
    "  --username               ask \"Username: \" before the first prompt\n"
    "  --username-prompt TEXT   ask TEXT instead (implies --username)\n"
    "  --telnet-negotiation     send IAC WILL ECHO, IAC WILL SGA first\n"
    "  --banner-preamble TEXT   text before \"Press any key to continue\"\n"
    "  --banner-delay-ms N      stay silent for N ms before the first byte\n"
    "  --fault F                none | close-in-banner | close-in-listing |\n"
    "                           close-between-pages | close-in-query |\n"
    "                           silent-before-prompt | silent-in-listing |\n"
    "                           silent-in-query | stream-without-prompt |\n"
    "                           no-invitation | banner-repeats | stream-in-banner |\n"
    "                           trickle-in-banner | trickle-in-listing\n"
    "  --byte-per-segment       send every byte in its own segment\n"
    "  --segment-pause-us N     pause after each such byte, and each trickled one\n"
    "                           (default 200)\n"
    "  --sessions N             exit after N sessions (default 0: never)\n"
    "  --stdio                  serve one session on standard input and output\n"
    "                           (a terminal is put in raw mode), not on a port\n"
    "  --log FILE               append \"session K received: BYTES\" after each session\n"
    "  --background PIDFILE     return once listening, the simulator going on in the\n"
    "                           background, its pid in PIDFILE; fail at once with the\n"
    "                           cause when it cannot listen\n"
    "  --stop PIDFILE           end that simulator; return once it has ended\n"
    "  --wait PIDFILE           return once it has ended (after its --sessions)\n"
    "  --help, -h               this text\n"
    "TEXT and VLAN names take escapes: \\\\ \\r \\n \\t \\e \\, \\xHH\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Scripts cannot easily pass CR, NUL or bytes > 127 on a command line.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) throw UsageError("trailing backslash in '" + s + "'");
    switch (s[i]) {
      case '\\':
        out += '\\';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'e':
        out += '\x1b';
        break;
      case ',':
        out += ',';
        break;
      case 'x': {
        int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) throw UsageError("bad \\x escape in '" + s + "'");
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        throw UsageError(std::string("unknown escape \\") + s[i] + " in '" + s + "'");
    }
  }
  return out;
}

// The log is read by people and scripts: printable ASCII stays, the rest
// becomes the same escapes the options take.
std::string Escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

long ParseNumber(const std::string& flag, const std::string& text, long min, long max) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max) {
    throw UsageError(flag + " wants a number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", got '" + text + "'");
  }
  return value;
}

std::vector<vsim::Vlan> ParseVlans(const std::string& text) {
  if (text == "typical") return vsim::TypicalVlans();
  if (text == "none") return {};
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    return vsim::NumberedVlans(static_cast<int>(ParseNumber("--vlans", text, 0, 4094)));
  }
  // Split at commas not escaped as "\,"; the names are unescaped afterwards.
  std::vector<std::string> items(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      items.back() += text.substr(i, 2);
      ++i;
    } else if (text[i] == ',') {
      items.emplace_back();
    } else {
      items.back() += text[i];
    }
  }
  std::vector<vsim::Vlan> vlans;
  for (const std::string& item : items) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) throw UsageError("--vlans item '" + item + "' is not ID=NAME");
    vlans.push_back({static_cast<int>(ParseNumber("--vlans", item.substr(0, eq), 1, 4094)),
                     Unescape(item.substr(eq + 1))});
  }
  return vlans;
}

vsim::Fault ParseFault(const std::string& text) {
  static const std::pair<const char*, vsim::Fault> kFaults[] = {
      {"none", vsim::Fault::kNone},
      {"close-in-banner", vsim::Fault::kCloseInBanner},
      {"close-in-listing", vsim::Fault::kCloseInListing},
      {"close-between-pages", vsim::Fault::kCloseBetweenPages},
      {"close-in-query", vsim::Fault::kCloseInQuery},
      {"silent-in-query", vsim::Fault::kSilentInQuery},
      {"silent-before-prompt", vsim::Fault::kSilentBeforePrompt},
      {"silent-in-listing", vsim::Fault::kSilentInListing},
      {"stream-without-prompt", vsim::Fault::kStreamWithoutPrompt},
      {"no-invitation", vsim::Fault::kNoInvitation},
      {"banner-repeats", vsim::Fault::kBannerRepeats},
      {"stream-in-banner", vsim::Fault::kStreamInBanner},
      {"trickle-in-banner", vsim::Fault::kTrickleInBanner},
      {"trickle-in-listing", vsim::Fault::kTrickleInListing},
  };
  for (const auto& [name, fault] : kFaults) {
    if (text == name) return fault;
  }
  throw UsageError("unknown --fault '" + text + "'");
}

std::string ReadListingFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("cannot read --listing-file '" + path + "': " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw UsageError("cannot read --listing-file '" + path + "'");
  return text.str();
}

struct Config {
  vsim::Options options;
  std::string log_path;
  std::string background_pid_file;  // --background
  std::string end_pid_file;         // --stop or --wait
  bool stdio = false;
  bool stop = false;
  bool help = false;
};

Config ParseArgs(int argc, char** argv) {
  Config config;
  vsim::Options& o = config.options;
  o.port = 23;
  std::string alone;  // --stop or --wait, which take no other option
  int given = 0;
  for (int i = 1; i < argc; ++i, ++given) {
    std::string flag = argv[i];
    std::string value;
    bool has_value = false;
    if (size_t eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
      has_value = true;
    }
    auto next = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= argc) throw UsageError(flag + " needs a value");
      return argv[++i];
    };
    if (flag == "--help" || flag == "-h") {
      config.help = true;
    } else if (flag == "--address") {
      o.address = next();
    } else if (flag == "--port") {
      o.port = static_cast<uint16_t>(ParseNumber(flag, next(), 0, 65535));
    } else if (flag == "--vlans") {
      o.vlans = ParseVlans(next());
    } else if (flag == "--page-lines") {
      o.page_lines = static_cast<int>(ParseNumber(flag, next(), 0, 1000000));
    } else if (flag == "--pager-clear") {
      o.pager_clear = Unescape(next());
    } else if (flag == "--listing-file") {
      o.listing = ReadListingFile(next());
    } else if (flag == "--username") {
      o.username_prompt = true;
    } else if (flag == "--username-prompt") {
      o.username_prompt = true;
      o.username_prompt_text = Unescape(next());
    } else if (flag == "--telnet-negotiation") {
      o.telnet_negotiation = true;
    } else if (flag == "--banner-preamble") {
      o.banner_preamble = Unescape(next());
    } else if (flag == "--fault") {
      o.fault = ParseFault(next());
    } else if (flag == "--byte-per-segment") {
      o.byte_per_segment = true;
    } else if (flag == "--segment-pause-us") {
      o.segment_pause_us = static_cast<int>(ParseNumber(flag, next(), 0, 60000000));
    } else if (flag == "--banner-delay-ms") {
      o.banner_delay_ms = static_cast<int>(ParseNumber(flag, next(), 0, 3600000));
    } else if (flag == "--sessions") {
      o.max_sessions = static_cast<int>(ParseNumber(flag, next(), 0, 1000000000));
    } else if (flag == "--stdio") {
      config.stdio = true;
    } else if (flag == "--log") {
      config.log_path = next();
    } else if (flag == "--background") {
      config.background_pid_file = next();
      if (config.background_pid_file.empty()) throw UsageError("--background needs a file");
    } else if (flag == "--stop" || flag == "--wait") {
      config.stop = flag == "--stop";
      config.end_pid_file = next();
      alone = flag;
    } else {
      throw UsageError("unknown option '" + flag + "'");
    }
  }
  if (!alone.empty() && given > 1) throw UsageError(alone + " goes with no other option");
  if (config.stdio && !config.background_pid_file.empty()) {
    throw UsageError("--stdio and --background exclude each other");
  }
  if (config.stdio) {
    o.session_in_fd = STDIN_FILENO;
    o.session_out_fd = STDOUT_FILENO;
  }
  return config;
}

// The pid a --background start wrote to `path`.
pid_t ReadPidFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  long pid = 0;
  char extra = 0;
  if (!(in >> pid) || pid <= 0 || pid > std::numeric_limits<pid_t>::max() || (in >> extra)) {
    throw std::runtime_error(path + " holds no pid");
  }
  return static_cast<pid_t>(pid);
}

// How long --stop and --wait wait for the simulator to end.
constexpr int kEndWaitMs = 10000;

// Returns once the simulator whose pid `pid_file` holds has ended, after
// SIGTERM when `stop`. A pidfd, since the simulator is not our child (no
// waitpid) and may stay a zombie when nothing reaps it (kill -0 succeeds).
void AwaitEnd(const std::string& pid_file, bool stop) {
  const pid_t pid = ReadPidFile(pid_file);
  const std::string who = "pid " + std::to_string(pid) + " (" + pid_file + ")";
  // By number: Debian 12's <sys/pidfd.h> declares them without extern "C".
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    if (errno == ESRCH) return;  // ended and reaped already
    throw std::runtime_error("pidfd_open " + who + ": " + std::strerror(errno));
  }
  if (stop && ::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) != 0 && errno != ESRCH) {
    const int err = errno;
    ::close(fd);
    throw std::runtime_error("SIGTERM to " + who + ": " + std::strerror(err));
  }
  pollfd ended{fd, POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&ended, 1, kEndWaitMs)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (ready == 0) {
    throw std::runtime_error(who + " still runs after " + std::to_string(kEndWaitMs / 1000) + " s");
  }
}

// --background, the simulator listening: the child goes on to serve, the
// parent writes the child's pid to `pid_file`, prints the listening line
// and exits, without the destructors: they would stop the child's simulator,
// whose stop pipe it shares. The child stays in the caller's process group,
// so a test's time-out that ends the group ends it too.
void GoToBackground(const std::string& pid_file, const std::string& listening) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    // Nothing of the caller's to read, and its standard output (often a
    // $(...)) not held open: what the simulator says later is on stderr.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
    return;
  }
  std::FILE* f = std::fopen(pid_file.c_str(), "w");
  bool wrote = f != nullptr && std::fprintf(f, "%d\n", static_cast<int>(child)) > 0;
  wrote = f != nullptr && std::fclose(f) == 0 && wrote;
  if (!wrote) {
    const int err = errno;
    // Ended before this returns, so the port is free again when it has.
    ::kill(child, SIGTERM);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    std::fprintf(stderr, PROGRAM_NAME ": cannot write %s: %s\n", pid_file.c_str(),
                 std::strerror(err));
    std::_Exit(1);
  }
  std::fputs(listening.c_str(), stdout);
  std::_Exit(std::fflush(stdout) == 0 ? 0 : 1);
}

// A terminal on standard input (an SSH server's for a login with a
// terminal) in raw mode, so every byte passes untranslated both ways: no
// CR to LF, no LF to CR LF, no echo, no signal from Control-C. Gives the
// settings back when it goes.
class RawTerminal {
 public:
  RawTerminal() {
    if (::isatty(STDIN_FILENO) == 0) return;
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) {
      throw std::runtime_error(std::string("tcgetattr: ") + std::strerror(errno));
    }
    termios raw = saved_;
    ::cfmakeraw(&raw);
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
      throw std::runtime_error(std::string("tcsetattr: ") + std::strerror(errno));
    }
    raw_ = true;
  }
  ~RawTerminal() {
    // At once: a client that stopped reading must not hold the exit.
    if (raw_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  termios saved_{};
  bool raw_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Config config;
  try {
    config = ParseArgs(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << PROGRAM_NAME ": " << e.what() << "\n" << kUsage;
    return 2;
  }
  if (config.help) {
    std::cout << kUsage;
    return 0;
  }
  if (!config.end_pid_file.empty()) {
    try {
      AwaitEnd(config.end_pid_file, config.stop);
    } catch (const std::exception& e) {
      std::fprintf(stderr, PROGRAM_NAME ": %s\n", e.what());
      return 1;
    }
    return 0;
  }
  if (!config.log_path.empty()) {
    const std::string path = config.log_path;
    config.options.on_session_end = [path](int session, const std::string& received) {
      std::FILE* f = std::fopen(path.c_str(), "ab");
      if (f == nullptr) {
        std::fprintf(stderr, PROGRAM_NAME ": cannot open log %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return;
      }
      std::fprintf(f, "session %d received: %s\n", session + 1, Escape(received).c_str());
      std::fclose(f);
    };
  }

  // Signals are taken by one thread with sigwait, so stopping never runs
  // inside a signal handler. Block them before any thread exists.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);   // a --stdio session's terminal hung up
  sigaddset(&signals, SIGUSR1);  // our own "serving is over" wake-up
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    std::optional<RawTerminal> raw;
    if (config.stdio) raw.emplace();
    vsim::SwitchSim sim(config.options);
    const std::string listening = PROGRAM_NAME " listening on " + config.options.address + ":" +
                                  std::to_string(sim.Port()) + "\n";
    if (config.stdio) {
      // Standard output is the session's: nothing but the switch's words.
    } else if (config.background_pid_file.empty()) {
      std::fputs(listening.c_str(), stdout);
      std::fflush(stdout);
    } else {
      GoToBackground(config.background_pid_file, listening);
    }
    std::thread waiter([&sim, &signals] {
      int sig = 0;
      sigwait(&signals, &sig);
      sim.Stop();
    });
    sim.Serve();
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
  } catch (const std::exception& e) {
    std::fprintf(stderr, PROGRAM_NAME ": %s\n", e.what());
    return 1;
  }
  return 0;
}
