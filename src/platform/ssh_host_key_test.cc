/*
 * Tests the parts of the host key check that need no SSH session, with real keys and files in a
 * temporary folder. Fingerprints and hashed host names are compared with or made by ssh-keygen, so
 * the code is held to OpenSSH's own output. The other tests cover which @revoked lines hit a key,
 * and which files are refused for their mode, type or owner, with the exact problem text that
 * CheckHostKey later builds into its message.
 */
#include "platform/ssh_host_key.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/ssh_handles.h"
#include "support/ssh_test_files.h"

namespace vinv {
namespace {

using testing::MakeKey;
using testing::ReadText;
using testing::ShellOutput;
using testing::TempFolder;

// A failed import is recorded but does not stop the test; the handle is then empty.
SshKeyHandle PublicKey(const std::string& private_path) {
  ssh_key key = nullptr;
  EXPECT_EQ(ssh_pki_import_pubkey_file((private_path + ".pub").c_str(), &key), SSH_OK);
  return SshKeyHandle(key);
}

// "TYPE BASE64" of a key's .pub file.
std::string KeyText(const std::string& private_path) {
  // Cuts at the second blank, dropping the key's comment: in "ssh-ed25519 AAAA... test" the first
  // blank is at 11, so the search for the second starts at 12.
  std::string pub = ReadText(private_path + ".pub");
  return pub.substr(0, pub.find(' ', pub.find(' ') + 1));
}

TEST(SshHostKeyTest, FingerprintIsWhatSshKeygenPrints) {
  TempFolder dir;
  for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
    SCOPED_TRACE(type);
    const std::string key = MakeKey(dir, std::string("key-") + type, type);
    ASSERT_FALSE(key.empty()) << "ssh-keygen (Debian openssh-client) could not make a key";
    // "256 SHA256:... test (ED25519)"
    const std::string listed = ShellOutput("ssh-keygen -lf '" + key + ".pub'");
    // In "256 SHA256:... test (ED25519)" the first blank is at 3, so from is 4 and the text runs
    // to the next blank. Empty output gives from 0 and an empty string, which the ASSERT below
    // catches.
    const std::size_t from = listed.find(' ') + 1;
    const std::string expected = listed.substr(from, listed.find(' ', from) - from);
    ASSERT_TRUE(expected.starts_with("SHA256:")) << listed;
    EXPECT_EQ(FingerprintText(PublicKey(key).get()), expected);
  }
}

TEST(SshHostKeyTest, RevokedLinesAreReadAsOpenSshReadsThem) {
  TempFolder dir;
  const std::string host = MakeKey(dir, "host", "ed25519");
  const std::string other = MakeKey(dir, "other", "ed25519");
  ASSERT_FALSE(host.empty() || other.empty());
  const std::string key = KeyText(host);
  // ssh-keygen -H turns a plain entry into the hashed form OpenSSH writes.
  dir.Write("to-hash", "127.0.0.1 " + key + "\n");
  // "echo ok" runs only if ssh-keygen succeeded, so empty output means the hashing failed.
  ASSERT_NE(
      ShellOutput("ssh-keygen -q -H -f '" + dir.PathOf("to-hash") + "' 2>/dev/null && echo ok"),
      "");
  std::string hashed = ReadText(dir.PathOf("to-hash"));
  // Keeps only the hashed host field, to be put behind @revoked in a line of its own.
  hashed = hashed.substr(0, hashed.find(' '));
  ASSERT_TRUE(hashed.starts_with("|1|")) << hashed;

  struct Case {
    const char* what;
    std::string line;
    std::string name;  // as the run looks the switch up
    bool revoked;
  };
  const std::vector<Case> cases = {
      {"its address", "@revoked 127.0.0.1 " + key, "127.0.0.1", true},
      {"any host", "@revoked * " + key, "127.0.0.1", true},
      {"a list holding it", "@revoked 10.0.0.5,127.0.0.1 " + key, "127.0.0.1", true},
      {"hashed", "@revoked " + hashed + " " + key, "127.0.0.1", true},
      {"its port", "@revoked [127.0.0.1]:2222 " + key, "[127.0.0.1]:2222", true},
      {"spaces and a tab", "  @revoked\t127.0.0.1 " + key, "127.0.0.1", true},
      {"another port", "@revoked [127.0.0.1]:2222 " + key, "127.0.0.1", false},
      {"another host", "@revoked 10.0.0.5 " + key, "127.0.0.1", false},
      {"another key", "@revoked 127.0.0.1 " + KeyText(other), "127.0.0.1", false},
      {"a plain entry", "127.0.0.1 " + key, "127.0.0.1", false},
      {"a comment", "# @revoked 127.0.0.1 " + key, "127.0.0.1", false},
      {"a word that only begins so", "@revokedx 127.0.0.1 " + key, "127.0.0.1", false},
  };
  const SshKeyHandle offered = PublicKey(host);
  // Each file ends with a plain entry for the same key and address, without a newline: it must
  // neither cancel a revocation nor be taken for one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Among ordinary lines, as a real file has them.
    const std::string file = dir.Write(
        "known_hosts", "10.0.0.9 " + KeyText(other) + "\n" + c.line + "\n127.0.0.1 " + key, 0644);
    const KnownHostsFile known(file);
    // Has to hold first: ListedRevoked answers false for a refused file, so the false cases would
    // pass without a line being read.
    ASSERT_TRUE(known.file().ok()) << known.file().problem();
    EXPECT_EQ(ListedRevoked(known, c.name, offered.get()), c.revoked);
  }
}

TEST(SshHostKeyTest, KnownHostsFileOnlyItsOwnerCanWrite) {
  TempFolder dir;
  struct Case {
    mode_t mode;
    std::string problem;
  };
  // The mask is 022: 0664 leaves 020 and 0602 leaves 002, both refused, while 0644 leaves 0.
  const std::vector<Case> cases = {
      {0644, ""},
      {0600, ""},
      {0400, ""},
      {0664, " is refused: group or others can write it (mode 0664)"},
      {0602, " is refused: group or others can write it (mode 0602)"},
      {0666, " is refused: group or others can write it (mode 0666)"},
  };
  for (const Case& c : cases) {
    // Printed in decimal, so a failure for 0664 shows as 436.
    SCOPED_TRACE(c.mode);
    const KnownHostsFile known(dir.Write("known_hosts", "", c.mode));
    EXPECT_EQ(known.file().problem(), c.problem);
    EXPECT_EQ(known.file().ok(), c.problem.empty());
    EXPECT_EQ(known.LibraryPath().starts_with("/proc/self/fd/"), c.problem.empty());
  }
  const KnownHostsFile missing(dir.PathOf("none"));
  // The leading ": " matters: CheckHostKey tells a file that cannot be read from a refused one by
  // it.
  EXPECT_EQ(missing.file().problem(), ": No such file or directory");
  EXPECT_EQ(missing.LibraryPath(), "/dev/null");
  const KnownHostsFile folder(dir.path());
  EXPECT_EQ(folder.file().problem(), " is refused: not a regular file");
}

TEST(SshHostKeyTest, KnownHostsFileOfAnotherUserIsRefused) {
  // Only root may give a file away, so other users skip this test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the file to another user";
  TempFolder dir;
  // 0644 passes the mode check, which leaves the owner as the one reason to refuse.
  const std::string file = dir.Write("known_hosts", "", 0644);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  const KnownHostsFile known(file);
  EXPECT_EQ(known.file().problem(),
            " is refused: it belongs to uid 65534, not to root or the running user (uid 0)");
  EXPECT_FALSE(known.file().ok());
}

}  // namespace
}  // namespace vinv
