// A protocol between the TCP connection and the switch's command line (SSH's
// channel): the dialog's bytes are the layer's stream, not the socket's.
// TcpClient drives it and keeps every limit: a layer never waits on its own,
// it hands each wait to the WaitFn it is given, which returns once the socket
// is ready or raises when a limit ends the wait (the client is closed then,
// and the layer must not touch its session again in that call).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace vinv {

// Waits for poll events on the connection's socket.
using WaitFn = std::function<void(short events)>;

class StreamLayer {
 public:
  StreamLayer() = default;
  virtual ~StreamLayer() = default;
  StreamLayer(const StreamLayer&) = delete;
  StreamLayer& operator=(const StreamLayer&) = delete;

  // The layer's set-up over the connected socket `fd` (which stays the
  // client's to close), up to the point where the stream carries the
  // dialog. Raises Failure with the layer's own kinds.
  virtual void Open(int fd, const WaitFn& wait) = 0;
  // Up to `size` bytes of the stream into `buf`, waiting until there is at
  // least one: their count, or 0 when the peer ended the stream.
  virtual std::size_t Read(char* buf, std::size_t size, const WaitFn& wait) = 0;
  // Sends a then b, all of them, as one piece where the protocol allows.
  virtual void Write(std::string_view a, std::string_view b, const WaitFn& wait) = 0;
  // Our own end of the dialog, after its last write: waits until the peer
  // has ended the stream on its side, so what was sent last is taken before
  // the session goes. The client bounds the waits; it absorbs a failure.
  virtual void Finish(const WaitFn& wait) = 0;
  // Ends the layer's session, before the client closes the socket;
  // `orderly` when the run ends it itself. Never waits, never raises; a second call
  // does nothing.
  virtual void Close(bool orderly) noexcept = 0;
};

}  // namespace vinv
