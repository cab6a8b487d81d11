// A blocking TCP client with the few operations the switch dialog needs.
// Bytes are handed out from an input buffer that one recv() refills, a byte
// or a whole chunk at a time, so a reply costs one system call per segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/deadline.h"
#include "platform/stream_layer.h"

namespace vinv {

class Failure;

class TcpClient {
 public:
  TcpClient() = default;
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Settings, read by Connect and the reads.
  std::string Host;
  std::uint16_t Port = 0;
  int ReadTimeout = 0;  // ms; 0: no read limit of its own
  // Longest wait for the next byte when ReadTimeout is 0 (ms; negative: no
  // bound), so a peer that stays connected but never sends cannot hold a run.
  int IdleLimitMs = -1;
  // No wait, read or send lasts past it.
  Deadline RunEnd;
  // Runs before every wait on the peer and every write to it, so the owner
  // can get its own output out before the peer can stall or fail it. May be
  // empty.
  std::function<void()> BeforeWait;
  // When set, the dialog's bytes are this layer's stream over the
  // connection (set up by Connect), not the socket's own.
  std::unique_ptr<StreamLayer> Layer;

  // Opens the connection within limit_ms; raises on refusal, unreachable
  // host or time-out and stays closed. With a Layer, then sets it up, its
  // waits bounded as reads are; its failures (its own kinds) close the
  // client as well.
  void Connect(int limit_ms);
  bool Connected() const { return fd_ >= 0; }
  // Takes over an already connected socket (a socket pair in the
  // fuzz targets), as if Connect had opened it.
  void Attach(int fd);

  // The next byte from the peer; raises when the peer closes or resets the
  // connection or when a limit ends the wait. Either way the client counts
  // as closed from then on and remembers why, for the failures that follow.
  char ReadChar() {
    if (pos_ == len_) Refill();
    return in_[pos_++];
  }

  // Every byte received and not yet handed out, waiting for more (a refill)
  // when none is left; Consume(n) hands out the first n of them. Raises as
  // ReadChar does.
  std::string_view Available() {
    if (pos_ == len_) Refill();
    return {in_.data() + pos_, len_ - pos_};
  }
  void Consume(std::size_t n) { pos_ += n; }

  // Runs BeforeWait, for a wait on the peer outside this client.
  void WillWait() {
    if (BeforeWait) BeforeWait();
  }

  void Write(std::string_view text);
  void WriteLn(std::string_view text);
  // Our own close: later failures say only "Not Connected".
  void Disconnect();
  // Stays closed without a connection being tried, and later failures name
  // why ("Not Connected (why)"), as for a connection the peer ended.
  void KeepClosed(std::string why);
  // Closes the connection at once, as if the switch had, remembers
  // "gave up the switch: <why>" as the cause, and raises kind: why. For a
  // wait the caller ends, such as a reply past its size bound.
  [[noreturn]] void GiveUp(const std::string& kind, const std::string& why);

  // "host:port", for messages.
  std::string Peer() const;

 private:
  // How long the next wait may last, and whether the run's end or the idle
  // limit sets it; ms is -1 for no bound.
  struct WaitLimit {
    int ms;
    bool run_end;
  };
  WaitLimit ReadLimit() const;
  std::string LimitReached(WaitLimit limit) const;
  void Refill();
  void SendAll(std::string_view a, std::string_view b);
  // The layer's side of Connect, Refill and SendAll: its waits bounded as
  // the socket's own, its failures closing the client.
  void OpenLayer();
  void RefillFromLayer();
  void SendThroughLayer(std::string_view a, std::string_view b);
  void Await(short events, WaitLimit limit, const char* kind);
  [[noreturn]] void LoseInLayer(const Failure& f);
  // Closes, keeps `cause` for the failures that follow and raises kind: why.
  [[noreturn]] void Lose(const std::string& kind, const std::string& why, std::string cause);
  std::string NotConnected() const;
  void Close();

  int fd_ = -1;
  std::string lost_cause_;  // why the connection ended, unless we ended it
  std::vector<char> in_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

}  // namespace vinv
