// The pieces of one writev, as a short write leaves them.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <vector>

namespace vinv {

// After a write that took `done` bytes of iov from *first on: *first is the
// first piece not written whole, and that piece is what is left of it.
inline void SkipWritten(std::vector<iovec>& iov, std::size_t* first, std::size_t done) {
  while (*first < iov.size() && done >= iov[*first].iov_len) {
    done -= iov[*first].iov_len;
    ++*first;
  }
  if (*first < iov.size()) {
    iov[*first].iov_base = static_cast<char*>(iov[*first].iov_base) + done;
    iov[*first].iov_len -= done;
  }
}

}  // namespace vinv
