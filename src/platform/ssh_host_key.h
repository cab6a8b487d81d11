// The switch's host key, checked against the known-hosts file (OpenSSH's
// format, read by libssh) before anything of the login is sent. There is no
// way around the check and no first-use trust: a key the file does not list
// for the switch ends the run.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <string>

#include "platform/owned_file.h"

namespace vinv {

class KnownHostsFile {
 public:
  // Opens and checks the file; a problem is kept and told with the key.
  explicit KnownHostsFile(std::string path);

  const std::string& path() const { return path_; }
  const OwnedFile& file() const { return file_; }
  // Where libssh reads it: the descriptor that was checked, so the file read
  // is the file checked; /dev/null when it was refused.
  std::string LibraryPath() const;

 private:
  std::string path_;
  OwnedFile file_;
};

// "SHA256:" and the unpadded base64 of the key's SHA-256, as ssh-keygen -lf
// prints it.
std::string FingerprintText(ssh_key key);

// host for port 22, "[host]:port" otherwise: the name known_hosts lines
// carry for the switch.
std::string KnownHostsName(const std::string& host, std::uint16_t port);

// Whether an @revoked line of the file, its host pattern matching `name`,
// lists this key. (libssh reads such lines as no entry at all.)
bool ListedRevoked(const KnownHostsFile& known, const std::string& name, ssh_key key);

// Raises Failure("host key", ...) unless the session's host key is the one
// the file lists for host:port and none of its @revoked lines; the message
// names the address, the key's type and fingerprint, and how to add it.
void CheckHostKey(ssh_session session, const KnownHostsFile& known, const std::string& host,
                  std::uint16_t port);

}  // namespace vinv
