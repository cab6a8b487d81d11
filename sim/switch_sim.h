// A simulated managed switch that answers on plain TCP (or one session on
// a pair of descriptors, as under an SSH server) the way the real one's
// command line does: banner, "Press any key", prompt, "show vlan"
// paged through a "-- MORE --" pager, "show vlan N" with terminal escapes.
// Faults make it misbehave on purpose so the client's error paths can be
// tested against a real socket.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vsim {

struct Vlan {
  int id;
  std::string name;
};

// About fifteen VLANs with names a site would really use.
std::vector<Vlan> TypicalVlans();
// Ids 1..count named "VLAN0001", "VLAN0002", ...
std::vector<Vlan> NumberedVlans(int count);

enum class Fault {
  kNone,
  kCloseInBanner,        // preamble and "Press any", then close
  kCloseInListing,       // listing up to the middle of its 3rd VLAN row, then close
  kCloseBetweenPages,    // first page and the pager text, then close on the next key
  kCloseInQuery,         // echo and half the "show vlan N" page, then close
  kSilentInQuery,        // like kCloseInQuery, but stays open and silent
  kSilentBeforePrompt,   // after the banner answer: nothing more, connection stays open
  kSilentInListing,      // like kCloseInListing, but stays open and silent
  kStreamWithoutPrompt,  // "show vlan" rows forever, never a prompt or pager
  kNoInvitation,         // the preamble and at once the prompt, never "Press any key"
  kBannerRepeats,        // every key press gets the banner page again, never a prompt
  kStreamInBanner,       // the preamble over and over, never "Press any key"
  // One byte at a time, segment_pause_us apart, until the client leaves:
  kTrickleInBanner,   // the preamble's bytes, never "Press any key"
  kTrickleInListing,  // the listing's bytes after the echo of "show vlan"
};

inline constexpr const char kDefaultBannerPreamble[] =
    "\r\nOrvanel Thrumline simulated node\r\nLoomcode tamberly-6\r\n\r\n";
inline constexpr const char kPressAnyKey[] = "Press any key to continue";
// The prompt on a fresh line after the banner; after a command's output
// (which ends with CR LF) it follows at once, so a listing without VLAN rows
// stays nine lines long.
inline constexpr const char kPrompt[] = "\r\nSwitch#";
inline constexpr const char kCommandPrompt[] = "Switch#";
inline constexpr const char kUsernamePrompt[] = "\r\nUsername: ";
inline constexpr const char kPagerText[] =
    "-- MORE --, next page: Space, next line: Enter, quit: Control-C";
// What every listing row carries after its 33-column name.
inline constexpr const char kListingRowTail[] = " ~ steady   off";
inline constexpr const char kTelnetNegotiation[] = "\xff\xfb\x01\xff\xfb\x03";

struct Options {
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0: an ephemeral port, see SwitchSim::Port()
  std::vector<Vlan> vlans = TypicalVlans();
  int page_lines = 20;  // 0: never page
  bool username_prompt = false;
  std::string username_prompt_text = kUsernamePrompt;  // what username_prompt asks
  bool telnet_negotiation = false;
  // Sent after each answer to the pager, before the next page: what a switch
  // sends to wipe the pager line (for example CR, then ESC "[2K").
  std::string pager_clear;
  // The listing lines as they are (a listing captured from a switch), in
  // place of the rows made from `vlans`; "show vlan N" still answers from
  // `vlans`.
  std::optional<std::string> listing;
  std::string banner_preamble = kDefaultBannerPreamble;
  Fault fault = Fault::kNone;
  bool byte_per_segment = false;  // every byte its own send() with TCP_NODELAY
  int segment_pause_us = 200;     // pause after each such byte, and each trickled one
  int banner_delay_ms = 0;        // silence after the accept, before the first byte
  int max_sessions = 0;           // 0: unlimited; Serve() returns after that many
  // Both set: no socket is bound, and Serve() runs one session reading
  // session_in_fd and writing session_out_fd (--stdio: 0 and 1).
  int session_in_fd = -1;
  int session_out_fd = -1;
  // Called on the serving thread when a session ends (0-based index, every
  // byte the client sent). The program uses it for its --log file.
  std::function<void(int session, const std::string& received)> on_session_end;
};

class SwitchSim {
 public:
  // Binds and listens now, unless the options name a session's
  // descriptors; throws std::runtime_error ("bind 127.0.0.1:23: Permission
  // denied") on failure.
  explicit SwitchSim(Options o);
  ~SwitchSim();  // Stop()
  SwitchSim(const SwitchSim&) = delete;
  SwitchSim& operator=(const SwitchSim&) = delete;

  uint16_t Port() const { return port_; }
  void Start();  // Serve() on a background thread
  void Serve();  // sessions one after another until max_sessions or Stop()
  // Wakes whatever the server is blocked in, ends it, and joins the thread
  // Start() made. Safe from any thread, more than once.
  void Stop();

  int Sessions() const;  // sessions accepted so far
  // Every byte the client sent in that session (0-based) so far; "" for a
  // session not accepted yet.
  std::string Received(int session) const;
  // Waits until at least `count` sessions have ended (the server has read
  // what the client sent and closed); false if that took over timeout_ms.
  bool WaitSessionsEnded(int count, int timeout_ms) const;

  // The listing lines, each ending "\r\n", after the echo and before the
  // prompt, unpaged.
  static std::string Listing(const Options& o);
  // The answer to "show vlan N" between the echo and the prompt.
  static std::string Detail(const Options& o, int vlan_id);

 private:
  class Session;
  friend class Session;

  void RecordReceived(int session, const char* data, size_t size);
  void ServeOne(int in_fd, int out_fd);
  void RunSession(int in_fd, int out_fd, int index);
  void EndSession(int index);

  Options options_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stopped_{false};
  std::thread thread_;
  std::mutex thread_mutex_;  // guards thread_ between Start() and Stop()

  mutable std::mutex mutex_;
  mutable std::condition_variable ended_cv_;
  std::vector<std::string> received_;  // one per accepted session
  int ended_ = 0;
};

}  // namespace vsim
