// A switch stand-in that answers "show vlan" with a generated listing of any
// length (rows cycling through VLANs 1..4094, paged like the simulator), for
// measuring reply collection far past what a real switch sends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vinv::bench {

class ListingWriter {
 public:
  static constexpr int kPageRows = 20;

  // Listens on 127.0.0.1 (an ephemeral port) and serves sessions one after
  // another on its own thread until destroyed.
  ListingWriter();
  ~ListingWriter();
  ListingWriter(const ListingWriter&) = delete;
  ListingWriter& operator=(const ListingWriter&) = delete;

  std::uint16_t Port() const { return port_; }

  // VLAN rows of the listing that sessions accepted from now on send.
  void SetRows(std::size_t rows) { rows_ = rows; }

  // Rows for a reply (what SwitchCommand returns: the echo, the listing,
  // one "-" kept per pager prompt, the prompt) of at most `bytes`.
  std::size_t RowsFor(std::size_t bytes) const;
  // The size of that reply for `rows` rows.
  std::size_t ReplyBytes(std::size_t rows) const;

 private:
  void Serve();
  void Session(int fd, std::size_t rows);

  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> rows_{0};
  std::string headings_;
  std::vector<std::string> heading_lines_;
  std::string rows_table_;  // rows for VLANs 1..4094, one after another
  std::thread thread_;
};

}  // namespace vinv::bench
