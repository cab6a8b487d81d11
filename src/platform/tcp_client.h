// A blocking TCP client with the few operations the switch dialog needs.
// Bytes are handed out one at a time from an input buffer that one recv()
// refills, so a reply costs one system call per segment, not per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/report_output.h"

namespace vinv {

class TcpClient {
 public:
  TcpClient() = default;
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Settings, read by Connect and ReadChar.
  std::string Host;
  std::uint16_t Port = 0;
  int ReadTimeout = 0;  // ms; 0: no read limit of its own
  // Longest wait for the next byte when ReadTimeout is 0, so a peer that
  // stays connected but never sends cannot hold an unattended run forever.
  int IdleLimitMs = 30000;
  // Flushed before every wait on the peer and every write to it, so what the
  // run reported is out before it can stall or fail there. May be null.
  ReportOutput* Report = nullptr;

  // Opens the connection within limit_ms; raises on refusal, unreachable
  // host or time-out and stays closed.
  void Connect(int limit_ms);
  bool Connected() const { return fd_ >= 0; }
  // Takes over an already connected socket (a socket pair in the
  // fuzz targets), as if Connect had opened it.
  void Attach(int fd);

  // The next byte from the peer; raises when the peer closes or resets the
  // connection (the client counts as closed from then on) or stays silent.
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

  // Flushes Report, for a wait on the peer outside this client.
  void FlushReport() {
    if (Report != nullptr) Report->Flush();
  }

  void Write(std::string_view text);
  void WriteLn(std::string_view text);
  void Disconnect();

  // "host:port", for messages.
  std::string Peer() const;

 private:
  void Refill();
  void SendAll(std::string_view a, std::string_view b);

  int fd_ = -1;
  std::vector<char> in_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

}  // namespace vinv
