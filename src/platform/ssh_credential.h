// The SSH login's secret: a private key or a password, read from a file
// whose owner and mode are checked, kept in memory that is locked, left out
// of core dumps and zeroed when it goes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/ssh_handles.h"
#include "platform/ssh_settings.h"

namespace vinv {

// A credential file may hold this much; a private key is a few KiB.
inline constexpr std::size_t kMaxCredentialBytes = 64 * 1024;

class SecretBuffer {
 public:
  explicit SecretBuffer(std::size_t capacity);
  ~SecretBuffer();
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  char* data() { return data_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return size_; }
  // Bytes past n are zeroed; a NUL follows the n kept.
  void Resize(std::size_t n);

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;  // what the caller may use; one more byte holds the NUL
  std::size_t mapped_ = 0;
  std::size_t size_ = 0;
};

struct Credential {
  std::string path;                        // the file it came from, for messages
  SshKeyHandle key;                        // set for a private key
  std::unique_ptr<SecretBuffer> password;  // set for a password, NUL-terminated
  // The authentication method it is for, as SSH names it.
  const char* Method() const { return key ? "publickey" : "password"; }
};

// The credential of settings: kSshKeyFile, else kSshPasswordFile, first in
// settings.credentials_directory, then in settings.credentials. Raises
// Failure("credential", ...) naming the file or the folders.
Credential ReadCredential(const SshSettings& settings);

}  // namespace vinv
