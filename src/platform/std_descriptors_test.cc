#include "platform/std_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vinv {
namespace {

// In a child, so the test binary keeps its own descriptors: with 1 and 2
// closed, a socket opened after the guard must not land on either, and
// writes to 1 must still fail.
TEST(GuardStandardDescriptorsTest, ClosedStandardDescriptorsAreNotHandedToSockets) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(1);
    ::close(2);
    GuardStandardDescriptors();
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    int code = 0;
    if (sock <= 2) code |= 1;
    if (::fcntl(1, F_GETFD) == -1 || ::fcntl(2, F_GETFD) == -1) code |= 2;
    if (::write(1, "x", 1) != -1 || errno != EBADF) code |= 4;  // a closed report stays failing
    if (::write(2, "x", 1) != 1) code |= 8;
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 socket took 0-2, 2 not reopened, "
                                       "4 stdout writable, 8 stderr not writable";
}

}  // namespace
}  // namespace vinv
