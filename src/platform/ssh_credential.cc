#include "platform/ssh_credential.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

#include "platform/failure.h"
#include "platform/owned_file.h"

namespace vinv {
namespace {

constexpr char kCredential[] = "credential";
// Like OpenSSH's own check of a private key: nobody but the owner may read it.
constexpr mode_t kRefusedModes = 077;
constexpr char kRefusedText[] = "group or others can read or write it";

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw Failure(kCredential, path + why);
}

// Reads the whole file into a secret buffer, or refuses it.
std::unique_ptr<SecretBuffer> ReadSecret(const std::string& path, const OwnedFile& file) {
  if (file.size() > static_cast<off_t>(kMaxCredentialBytes)) {
    Refuse(path, " is larger than 64 KiB");
  }
  auto secret = std::make_unique<SecretBuffer>(kMaxCredentialBytes + 1);
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(file.fd(), secret->data() + got, secret->capacity() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Refuse(path, std::string(": ") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > kMaxCredentialBytes) Refuse(path, " is larger than 64 KiB");
  }
  secret->Resize(got);
  return secret;
}

// The size without the line break an editor or echo leaves at the end.
std::size_t WithoutLineBreak(SecretBuffer& secret) {
  std::size_t n = secret.size();
  if (n > 0 && secret.data()[n - 1] == '\n') --n;
  if (n > 0 && secret.data()[n - 1] == '\r') --n;
  return n;
}

// The file's bytes, or none when it is missing or holds nothing but a line
// break: systemd takes no empty credential, so a unit stands such a file in
// for the one of the two a switch does not use.
std::unique_ptr<SecretBuffer> ReadIfAny(const std::string& path) {
  const OwnedFile file = OpenOwnedFile(path, kRefusedModes, kRefusedText);
  if (file.missing()) return nullptr;
  if (!file.ok()) Refuse(path, file.problem());
  std::unique_ptr<SecretBuffer> secret = ReadSecret(path, file);
  if (WithoutLineBreak(*secret) == 0) return nullptr;
  return secret;
}

// The credential in `folder`, when it holds one of the two files.
std::optional<Credential> FromFolder(const std::string& folder) {
  const std::string key_path = folder + "/" + kSshKeyFile;
  if (std::unique_ptr<SecretBuffer> text = ReadIfAny(key_path)) {
    Credential c;
    c.path = key_path;
    ssh_key imported = nullptr;
    // No passphrase and no prompt: an unattended run has no one to ask.
    const int rc =
        ssh_pki_import_privkey_base64(text->data(), nullptr, nullptr, nullptr, &imported);
    if (rc != SSH_OK || imported == nullptr) {
      Refuse(key_path, " is not a private key without a passphrase");
    }
    c.key.reset(imported);
    return c;
  }
  const std::string password_path = folder + "/" + kSshPasswordFile;
  if (std::unique_ptr<SecretBuffer> password = ReadIfAny(password_path)) {
    Credential c;
    c.path = password_path;
    // The line break is not part of the password.
    password->Resize(WithoutLineBreak(*password));
    c.password = std::move(password);
    return c;
  }
  return std::nullopt;
}

}  // namespace

SecretBuffer::SecretBuffer(std::size_t capacity) : capacity_(capacity) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  mapped_ = (capacity + 1 + page - 1) / page * page;
  void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  // Kept out of swap and out of core dumps where the system allows; a
  // refused lock (RLIMIT_MEMLOCK) leaves the zeroing, which always happens.
  ::mlock(data_, mapped_);
  ::madvise(data_, mapped_, MADV_DONTDUMP);
}

SecretBuffer::~SecretBuffer() {
  ::explicit_bzero(data_, mapped_);
  ::munlock(data_, mapped_);
  ::munmap(data_, mapped_);
}

void SecretBuffer::Resize(std::size_t n) {
  if (n > capacity_) n = capacity_;
  ::explicit_bzero(data_ + n, mapped_ - n);
  size_ = n;
}

Credential ReadCredential(const SshSettings& settings) {
  std::string where;
  if (!settings.credentials_directory.empty()) {
    if (auto c = FromFolder(settings.credentials_directory)) return std::move(*c);
    where = settings.credentials_directory + " ($CREDENTIALS_DIRECTORY) or ";
  }
  if (auto c = FromFolder(settings.credentials)) return std::move(*c);
  throw Failure(kCredential, std::string("no ") + kSshKeyFile + " or " + kSshPasswordFile + " in " +
                                 where + settings.credentials);
}

}  // namespace vinv
