// libssh's objects held by unique_ptr, freed by the library's own calls.
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <type_traits>

namespace vinv {

struct SshKeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using SshKeyHandle = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;

}  // namespace vinv
