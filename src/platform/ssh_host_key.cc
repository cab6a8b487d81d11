/*
 * Decides whether the server behind an SSH session may be talked to further: CheckHostKey takes
 * the key the session was offered, puts its type and fingerprint into the messages, and returns
 * only when libssh reports that key as known and no @revoked line lists it. KnownHostsFile opens
 * the file once, and both the revoked scan and LibraryPath use that one descriptor. CheckHostKey
 * sets no known-hosts path itself, so the session must be connected and already carry its
 * known-hosts setting when it is called.
 */
#include "platform/ssh_host_key.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>

#include "platform/failure.h"
#include "platform/ssh_handles.h"

namespace vinv {
namespace {

// Kind of the failures that concern the key or the file; errors libssh itself reports are raised
// as "ssh".
constexpr char kHostKey[] = "host key";
// Writable by nobody but its owner, as OpenSSH wants of its own files.
constexpr mode_t kRefusedModes = 022;
constexpr char kRefusedText[] = "group or others can write it";
// libssh's own bound on a known_hosts line.
constexpr std::size_t kMaxLine = 8192;

struct EntryFree {
  void operator()(ssh_knownhosts_entry* e) const { ssh_knownhosts_entry_free(e); }
};

// "ssh-keyscan [-p PORT] -t TYPE ADDRESS >>FILE": what fetches the offered
// key in the file's own form.
std::string KeyscanCommand(const std::string& host, std::uint16_t port, const char* type,
                           const std::string& file) {
  std::string cmd = "ssh-keyscan ";
  // ssh-keyscan asks port 22 by default, so only another port is named: 2222 gives "ssh-keyscan -p
  // 2222 -t ...".
  if (port != 22) cmd += "-p " + std::to_string(port) + " ";
  return cmd + "-t " + type + " " + host + " >>" + file;
}

// Every line of the checked file, read from its descriptor.
template <typename Each>
void ForEachLine(int fd, Each each) {
  std::string line;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    // Reading by offset leaves the descriptor's own position alone, so every scan starts at byte 0
    // and can be repeated.
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        // Bounds the memory one line can take: of a 9000-byte line the first 8192 are kept, and
        // the rest is skipped up to its newline.
        if (line.size() < kMaxLine) line += buf[i];
        continue;
      }
      if (each(line)) return;
      line.clear();
    }
  }
  // A last line without a newline still counts.
  if (!line.empty()) each(line);
}

}  // namespace

// path_ must stay declared before file_: members are initialised in that order, and the file is
// opened from path_ after the move.
KnownHostsFile::KnownHostsFile(std::string path)
    : path_(std::move(path)), file_(OpenOwnedFile(path_, kRefusedModes, kRefusedText)) {}

std::string KnownHostsFile::LibraryPath() const {
  if (!file_.ok()) return "/dev/null";
  // Good only while this object lives, since its descriptor is what the path leads to.
  return "/proc/self/fd/" + std::to_string(file_.fd());
}

std::string FingerprintText(ssh_key key) {
  unsigned char* hash = nullptr;
  std::size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != 0) {
    return "(no fingerprint)";
  }
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  // Freed before text is looked at, so the failing return below leaks nothing.
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr) return "(no fingerprint)";
  std::string out = text;
  ssh_string_free_char(text);
  return out;
}

std::string KnownHostsName(const std::string& host, std::uint16_t port) {
  if (port == 22) return host;
  return "[" + host + "]:" + std::to_string(port);
}

bool ListedRevoked(const KnownHostsFile& known, const std::string& name, ssh_key key) {
  if (!known.file().ok()) return false;
  constexpr std::string_view kMarker = "@revoked";
  bool revoked = false;
  ForEachLine(known.file().fd(), [&](const std::string& line) {
    std::size_t at = line.find_first_not_of(" \t");
    // False means "not this line, go on"; true would end the scan.
    if (at == std::string::npos || line.compare(at, kMarker.size(), kMarker) != 0) return false;
    at += kMarker.size();
    if (at >= line.size() || (line[at] != ' ' && line[at] != '\t')) return false;
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return false;
    // The rest is an ordinary entry: the library matches its host pattern
    // (plain, hashed or [host]:port) and reads its key.
    ssh_knownhosts_entry* raw = nullptr;
    // A pattern that does not match name also comes back as something other than SSH_OK, so lines
    // for other hosts are passed over here.
    if (ssh_known_hosts_parse_line(name.c_str(), line.c_str() + at, &raw) != SSH_OK) return false;
    const std::unique_ptr<ssh_knownhosts_entry, EntryFree> entry(raw);
    revoked = entry->publickey != nullptr &&
              ssh_key_cmp(entry->publickey, key, SSH_KEY_CMP_PUBLIC) == 0;
    return revoked;
  });
  return revoked;
}

void CheckHostKey(ssh_session session, const KnownHostsFile& known, const std::string& host,
                  std::uint16_t port) {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(session, &raw) != SSH_OK || raw == nullptr) {
    throw Failure("ssh", host + ":" + std::to_string(port) + ": " + ssh_get_error(session));
  }
  const SshKeyHandle key(raw);
  const char* type = ssh_key_type_to_char(ssh_key_type(key.get()));
  // Appending a null pointer to a string is undefined, and both texts below use type.
  if (type == nullptr) type = "unknown";
  const std::string offered = host + " offered " + type + " key " + FingerprintText(key.get()) +
                              ", ";
  const std::string add = "; check that fingerprint on the switch's console, then add the key: " +
                          KeyscanCommand(host, port, type, known.path());
  // Comes first because a refused file is /dev/null to the library, which would turn the real
  // cause into a mere "does not list".
  if (!known.file().ok()) {
    const std::string& why = known.file().problem();
    const std::string cause = why.starts_with(": ")
                                  ? " cannot be read" + why
                                  : why;  // ": No such file..." or " is refused..."
    throw Failure(kHostKey, offered + "and " + known.path() + cause + add);
  }
  // Must precede the library's verdict: libssh skips @revoked lines, so a plain entry for the same
  // key elsewhere in the file would let it through.
  if (ListedRevoked(known, KnownHostsName(host, port), key.get())) {
    throw Failure(kHostKey, offered + "which " + known.path() +
                                " marks @revoked; check that fingerprint on the switch's console, "
                                "then remove that line and add the key: " +
                                KeyscanCommand(host, port, type, known.path()));
  }
  switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
      return;
    case SSH_KNOWN_HOSTS_CHANGED:
    // The host is listed, but with a key of another type; refused just like a changed key.
    case SSH_KNOWN_HOSTS_OTHER:
      throw Failure(kHostKey,
                    offered + "which differs from the key " + known.path() + " lists for it" + add);
    case SSH_KNOWN_HOSTS_UNKNOWN:
      throw Failure(kHostKey, offered + "which " + known.path() + " does not list for it" + add);
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      throw Failure(kHostKey, offered + "and " + known.path() + " cannot be read" + add);
    case SSH_KNOWN_HOSTS_ERROR:
    // A verdict not named above ends in a failure too, so SSH_KNOWN_HOSTS_OK stays the only way
    // out without one.
    default:
      throw Failure("ssh", host + ":" + std::to_string(port) + ": " + ssh_get_error(session));
  }
}

}  // namespace vinv
