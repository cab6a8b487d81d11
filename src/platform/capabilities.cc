/*
 * Installs the empty capability set that cap_init returns; errno is saved because cap_free could
 * change it before the failure is reported.
 */
#include "platform/capabilities.h"

#include <sys/capability.h>

#include <cerrno>

#include "platform/failure.h"

namespace vinv {

void DropCapabilities() {
  cap_t none = cap_init();
  if (none == nullptr) throw Failure("capability drop failed", ErrnoText("cap_init", errno));
  const int rc = cap_set_proc(none);
  const int err = errno;
  cap_free(none);
  if (rc != 0) throw Failure("capability drop failed", ErrnoText("cap_set_proc", err));
}

}  // namespace vinv
