// What an SSH build reaches its switches with: constants of the build, and
// the credential folder systemd hands the run. Plain data; the SSH channel
// (ssh_channel.h) uses it, --help describes it.
#pragma once

#include <string>

namespace vinv {

inline constexpr char kSshKeyFile[] = "switch-ssh-key";
inline constexpr char kSshPasswordFile[] = "switch-ssh-password";

struct SshSettings {
  std::string user;         // the login user, not a secret
  std::string known_hosts;  // the switches' host keys, in OpenSSH's format
  std::string credentials;  // the folder of kSshKeyFile or kSshPasswordFile
  // $CREDENTIALS_DIRECTORY (systemd's LoadCredential=) as the run found it,
  // read before `credentials`; empty when unset.
  std::string credentials_directory;
};

}  // namespace vinv
