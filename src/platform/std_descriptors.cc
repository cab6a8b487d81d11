/*
 * Puts /dev/null on each closed number from 0 to 2.
 */
#include "platform/std_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

namespace vinv {

void GuardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int opened = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
    // open returns the lowest free number, so going upward normally yields fd itself.
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace vinv
