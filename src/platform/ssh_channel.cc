#include "platform/ssh_channel.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <climits>
#include <cstring>
#include <string_view>

#include "platform/failure.h"
#include "platform/ssh_credential.h"
#include "platform/ssh_host_key.h"

namespace vinv {
namespace {

// The terminal the shell channel asks for: what a plain terminal client
// asks, so the switch's command line behaves as it does for a person.
constexpr char kTerminal[] = "vt100";
constexpr int kColumns = 80;
constexpr int kRows = 24;

// A key exchange and login take a few KiB. libssh reads any number of lines
// before the server's version line, so a switch that streams them would
// hold the run to its end without this bound.
constexpr std::uint64_t kMaxLoginBytes = 1024 * 1024;

// libssh tells of a socket its peer closed in these words.
constexpr std::string_view kLibraryClosed = "Socket error: disconnected";

// The library's messages never reach standard error of their own.
void DropLibraryLog(int /*priority*/, const char* /*function*/, const char* /*buffer*/,
                    void* /*userdata*/) {}

class SshChannel final : public StreamLayer {
 public:
  SshChannel(std::string host, std::uint16_t port, SshSettings settings)
      : host_(std::move(host)), port_(port), settings_(std::move(settings)) {}
  ~SshChannel() override { Close(false); }
  SshChannel(const SshChannel&) = delete;
  SshChannel& operator=(const SshChannel&) = delete;

  void Open(int fd, const WaitFn& wait) override;
  std::size_t Read(char* buf, std::size_t size, const WaitFn& wait) override;
  void Write(std::string_view a, std::string_view b, const WaitFn& wait) override;
  void Finish(const WaitFn& wait) override;
  void Close(bool orderly) noexcept override;

 private:
  std::string Peer() const { return host_ + ":" + std::to_string(port_); }
  // The socket events libssh waits for: its input, and room for its output.
  short Events() const;
  bool PeerClosed() const { return kLibraryClosed == ssh_get_error(session_); }
  // A failure of the library: a connection the switch closed in the words
  // the socket's own reads use, anything else as the library says it.
  [[noreturn]] void Fail(std::string_view what = {}) const;
  void SetOption(ssh_options_e option, const void* value);
  // Runs a non-blocking call of the set-up until it is no longer
  // SSH_AGAIN, within kMaxLoginBytes.
  // (`again`: the login's calls say it in a value of their own.)
  template <typename Call>
  int Step(const WaitFn& wait, Call call, int again = SSH_AGAIN) {
    int rc;
    while ((rc = call()) == again) {
      wait(Events());
      CheckLoginBytes();
    }
    return rc;
  }
  void CheckLoginBytes() const;
  void Login(const WaitFn& wait, Credential credential);

  std::string host_;
  std::uint16_t port_;
  SshSettings settings_;
  int fd_ = -1;
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
};

void SshChannel::CheckLoginBytes() const {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return;
  if (len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return;
  if (info.tcpi_bytes_received > kMaxLoginBytes) {
    throw Failure("ssh", Peer() + ": more than 1 MiB from the switch before the login was done");
  }
}

short SshChannel::Events() const {
  short events = POLLIN;
  if ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
  return events;
}

void SshChannel::Fail(std::string_view what) const {
  if (PeerClosed()) throw Failure("receive failed", Peer() + ": connection closed by the switch");
  const std::string said = what.empty() ? std::string(ssh_get_error(session_)) : std::string(what);
  throw Failure("ssh", Peer() + ": " + said);
}

void SshChannel::SetOption(ssh_options_e option, const void* value) {
  if (ssh_options_set(session_, option, value) != SSH_OK) Fail();
}

void SshChannel::Open(int fd, const WaitFn& wait) {
  Close(false);
  fd_ = fd;
  // The secret is about to be in memory: no core dump, no ptrace of the
  // run by its own user.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Both checked before the switch gets a byte of SSH.
  Credential credential = ReadCredential(settings_);
  const KnownHostsFile known(settings_.known_hosts);

  ssh_set_log_callback(DropLibraryLog);
  session_ = ssh_new();
  if (session_ == nullptr) throw Failure("ssh", Peer() + ": no session could be made");
  const int quiet = SSH_LOG_NOLOG;
  SetOption(SSH_OPTIONS_LOG_VERBOSITY, &quiet);
  // Only what the build says: no ~/.ssh/config, no /etc/ssh/ssh_config, no
  // known_hosts but the build's.
  const bool no = false;
  SetOption(SSH_OPTIONS_PROCESS_CONFIG, &no);
  socket_t sock = fd;
  SetOption(SSH_OPTIONS_FD, &sock);
  SetOption(SSH_OPTIONS_HOST, host_.c_str());
  const unsigned int port = port_;
  SetOption(SSH_OPTIONS_PORT, &port);
  SetOption(SSH_OPTIONS_USER, settings_.user.c_str());
  const std::string library_path = known.LibraryPath();
  SetOption(SSH_OPTIONS_KNOWNHOSTS, library_path.c_str());
  SetOption(SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  const int strict = 1;
  SetOption(SSH_OPTIONS_STRICTHOSTKEYCHECK, &strict);
  ssh_set_blocking(session_, 0);

  if (Step(wait, [this] { return ssh_connect(session_); }) != SSH_OK) Fail();
  CheckHostKey(session_, known, host_, port_);
  Login(wait, std::move(credential));

  channel_ = ssh_channel_new(session_);
  if (channel_ == nullptr) Fail();
  if (Step(wait, [this] { return ssh_channel_open_session(channel_); }) != SSH_OK) {
    Fail("the switch refused a session channel");
  }
  if (Step(wait, [this] {
        return ssh_channel_request_pty_size(channel_, kTerminal, kColumns, kRows);
      }) != SSH_OK) {
    Fail("the switch refused a terminal");
  }
  if (Step(wait, [this] { return ssh_channel_request_shell(channel_); }) != SSH_OK) {
    Fail("the switch refused a shell");
  }
}

void SshChannel::Login(const WaitFn& wait, Credential credential) {
  const int rc = Step(
      wait,
      [&] {
        return credential.key
                   ? ssh_userauth_publickey(session_, nullptr, credential.key.get())
                   : ssh_userauth_password(session_, nullptr, credential.password->data());
      },
      SSH_AUTH_AGAIN);
  const std::string method = credential.Method();
  // The secret goes (zeroed) as soon as it has been used.
  credential = Credential();
  if (rc == SSH_AUTH_SUCCESS) return;
  if (rc == SSH_AUTH_ERROR) Fail();
  // Denied, or accepted as one step of several the switch wants.
  throw Failure("login refused", host_ + ": " + method);
}

std::size_t SshChannel::Read(char* buf, std::size_t size, const WaitFn& wait) {
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(size, INT_MAX));
  for (;;) {
    // A terminal channel carries everything on its one stream; whatever
    // comes apart from it is not the dialog's, and must not fill the window.
    // First: reading it takes in the socket's bytes, the stream's too, and
    // those must be read before any wait.
    char sink[1024];
    while (ssh_channel_read_nonblocking(channel_, sink, sizeof sink, 1) > 0) {
    }
    const int n = ssh_channel_read_nonblocking(channel_, buf, count, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == SSH_EOF || ssh_channel_is_eof(channel_) != 0 || ssh_channel_is_closed(channel_) != 0) {
      return 0;
    }
    if (n == SSH_ERROR) {
      if (PeerClosed()) return 0;
      Fail();
    }
    wait(Events());
  }
}

void SshChannel::Write(std::string_view a, std::string_view b, const WaitFn& wait) {
  // One piece, one packet: a command and its line break go together.
  std::string piece;
  piece.reserve(a.size() + b.size());
  piece.append(a).append(b);
  std::string_view left = piece;
  while (!left.empty()) {
    const auto len = static_cast<std::uint32_t>(std::min<std::size_t>(left.size(), INT_MAX));
    const int n = ssh_channel_write(channel_, left.data(), len);
    if (n == SSH_ERROR) {
      if (PeerClosed()) throw Failure("send failed", Peer() + ": connection closed by the switch");
      Fail();
    }
    left.remove_prefix(static_cast<std::size_t>(n));
    // The switch's window is full: wait for it to take more.
    if (!left.empty()) wait(Events());
  }
}

void SshChannel::Finish(const WaitFn& wait) {
  if (channel_ == nullptr) return;
  // The switch's command line ends the session once it has read "exit";
  // whatever it says until then is not the dialog's.
  char sink[1024];
  for (;;) {
    while (ssh_channel_read_nonblocking(channel_, sink, sizeof sink, 1) > 0) {
    }
    const int n = ssh_channel_read_nonblocking(channel_, sink, sizeof sink, 0);
    if (n > 0) continue;
    if (n < 0 || ssh_channel_is_eof(channel_) != 0 || ssh_channel_is_closed(channel_) != 0) return;
    wait(Events());
  }
}

void SshChannel::Close(bool orderly) noexcept {
  if (channel_ != nullptr) {
    ssh_channel_free(channel_);
    channel_ = nullptr;
  }
  if (session_ != nullptr) {
    // Says goodbye without waiting; the socket stays the client's.
    if (orderly) ssh_disconnect(session_);
    ssh_free(session_);
    session_ = nullptr;
  }
}

}  // namespace

std::unique_ptr<StreamLayer> MakeSshChannel(const std::string& host, std::uint16_t port,
                                            const SshSettings& settings) {
  return std::make_unique<SshChannel>(host, port, settings);
}

}  // namespace vinv
