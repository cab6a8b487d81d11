/*
 * Runs ReadCredential on files written to temporary folders and checks which file it picks, what
 * bytes it returns and with what words it refuses. A case gets a fresh pair of folders, writes its
 * files with a chosen mode, and then compares either the returned Credential or the Failure that
 * CatchFailure hands back. The refusal texts are compared whole, so a change of wording in the
 * reader has to be made here too. The ACL test writes the kernel's extended attribute itself and
 * skips where the file system takes none; the ownership test skips unless it runs as root.
 */
#include "platform/ssh_credential.h"

#include <gtest/gtest.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/failure_catcher.h"
#include "support/ssh_test_files.h"

namespace vinv {
namespace {

using testing::CatchFailure;
using testing::MakeKey;
using testing::ReadText;
using testing::TempFolder;

// Two folders: what systemd hands the run, and the build's own.
struct Folders {
  TempFolder systemd, build;
  // An empty last field makes ReadCredential pass over the credentials directory and go straight
  // to the build's folder. The known-hosts path need not exist, because reading a credential never
  // opens it.
  SshSettings Settings(bool systemd_set = true) const {
    return {"inventory", "/nonexistent/known_hosts", build.path(),
            systemd_set ? systemd.path() : std::string()};
  }
};

// The folder decides before the kind of file does: a password in systemd's folder beats a key in
// the build's, and the key goes first only within one folder.
TEST(SshCredentialTest, TheFirstFolderThatHoldsOneGivesIt) {
  TempFolder keys;
  const std::string key = MakeKey(keys, "key", "ed25519");
  ASSERT_FALSE(key.empty()) << "ssh-keygen (Debian openssh-client) could not make a key";
  const std::string key_text = ReadText(key);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> systemd, build;  // file, contents
    bool systemd_set;
    std::string path;      // folder ("systemd" or "build") and file expected
    // An empty string can mark a key because no case can expect an empty password: a file with
    // nothing but a line break counts as missing.
    std::string password;  // expected, or "" for a key
  };
  // At most one "\n" and then one "\r" are cut from the end. "pw\r\n" goes from 4 bytes to 2,
  // while " two words \n\n" goes from 13 to 12, since the byte before the cut "\n" is another "\n"
  // and not "\r". "\r\n" alone comes down to 0 and the search moves on.
  const std::vector<Case> cases = {
      {"systemd's over the build's",
       {{kSshKeyFile, key_text}},
       {{kSshPasswordFile, "b\n"}},
       true,
       std::string("systemd/") + kSshKeyFile,
       ""},
      {"systemd's password over the build's key",
       {{kSshPasswordFile, "pw one\n"}},
       {{kSshKeyFile, key_text}},
       true,
       std::string("systemd/") + kSshPasswordFile,
       "pw one"},
      {"the build's when systemd's holds neither",
       {},
       {{kSshPasswordFile, "pw\r\n"}},
       true,
       std::string("build/") + kSshPasswordFile,
       "pw"},
      {"the build's without $CREDENTIALS_DIRECTORY",
       {{kSshKeyFile, key_text}},
       {{kSshPasswordFile, "pw"}},
       false,
       std::string("build/") + kSshPasswordFile,
       "pw"},
      {"the key over the password in one folder",
       {},
       {{kSshPasswordFile, "pw"}, {kSshKeyFile, key_text}},
       true,
       std::string("build/") + kSshKeyFile,
       ""},
      // What a unit stands in for the file a switch does not use.
      {"a lone line break for none",
       {{kSshKeyFile, "\n"}, {kSshPasswordFile, "pw\n"}},
       {{kSshKeyFile, key_text}},
       true,
       std::string("systemd/") + kSshPasswordFile,
       "pw"},
      {"lone line breaks for both",
       {{kSshKeyFile, "\n"}, {kSshPasswordFile, "\r\n"}},
       {{kSshPasswordFile, "pw"}, {kSshKeyFile, ""}},
       true,
       std::string("build/") + kSshPasswordFile,
       "pw"},
      {"only the last line break goes",
       {},
       {{kSshPasswordFile, " two words \n\n"}},
       true,
       std::string("build/") + kSshPasswordFile,
       " two words \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    // 0400 and 0600 both leave the group and other bits clear, so the mode check passes and only
    // the order of the search is under test.
    for (const auto& [name, text] : c.systemd) f.systemd.Write(name, text, 0400);
    for (const auto& [name, text] : c.build) f.build.Write(name, text, 0600);
    const Credential got = ReadCredential(f.Settings(c.systemd_set));
    // Splits at the first slash: "build/x" gives the folder "build" and the file name "x". The
    // real path is known only now, as the folders are made anew for the case.
    const std::string folder = c.path.substr(0, c.path.find('/'));
    const std::string name = c.path.substr(c.path.find('/') + 1);
    EXPECT_EQ(got.path, (folder == "systemd" ? f.systemd : f.build).PathOf(name));
    if (c.password.empty()) {
      EXPECT_TRUE(got.key != nullptr && got.password == nullptr);
      EXPECT_STREQ(got.Method(), "publickey");
    } else {
      ASSERT_TRUE(got.key == nullptr && got.password != nullptr);
      EXPECT_EQ(std::string(got.password->data(), got.password->size()), c.password);
      // The login passes data() on as a C string without a length, so the NUL right after the kept
      // bytes is what ends the password.
      EXPECT_EQ(got.password->data()[got.password->size()], '\0');
      EXPECT_STREQ(got.Method(), "password");
    }
  }
}

// A refusal ends the search with a Failure that names the file; only a missing or blank file lets
// ReadCredential try the next place.
TEST(SshCredentialTest, AFileThatCannotBeTrustedIsRefusedByName) {
  TempFolder keys;
  const std::string locked = MakeKey(keys, "locked", "ed25519", "a passphrase");
  ASSERT_FALSE(locked.empty());
  // The first four cases hold this text, so the search for it in the message shows that a refusal
  // does not quote the file's contents.
  constexpr char kSecret[] = "s3cret-Bytes";
  struct Case {
    const char* what;
    std::string name, text;
    mode_t mode;
    std::string message;  // after the file's path
  };
  // The reader refuses a mode that shares a bit with 077: 0640 leaves 040, 0604 leaves 004 and
  // 0620 leaves 020. The mode is judged before the contents, so the 0640 file is refused for its
  // mode although its text is no key either. The last case is 65537 bytes, one more than the
  // bound.
  const std::vector<Case> cases = {
      {"a key the group can read", kSshKeyFile, kSecret, 0640,
       " is refused: group or others can read or write it (mode 0640)"},
      {"a password others can read", kSshPasswordFile, kSecret, 0604,
       " is refused: group or others can read or write it (mode 0604)"},
      {"a password the group can write", kSshPasswordFile, kSecret, 0620,
       " is refused: group or others can read or write it (mode 0620)"},
      {"a key that is none", kSshKeyFile, kSecret, 0600,
       " is not a private key without a passphrase"},
      {"a key with a passphrase", kSshKeyFile, ReadText(locked), 0600,
       " is not a private key without a passphrase"},
      {"a password past the bound", kSshPasswordFile, std::string(kMaxCredentialBytes + 1, 'x'),
       0600, " is larger than 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    const std::string path = f.systemd.Write(c.name, c.text, c.mode);
    // A refused file is never passed over for the next folder's.
    f.build.Write(kSshPasswordFile, "fallback", 0600);
    const Failure failure = CatchFailure([&] { ReadCredential(f.Settings()); });
    EXPECT_EQ(failure.kind(), "credential");
    EXPECT_EQ(failure.message(), path + c.message);
    EXPECT_EQ(failure.message().find(kSecret), std::string::npos);
  }
  // With nothing found, the message lists the folders that were searched, so the credentials
  // directory appears only when it is set.
  Folders none;
  EXPECT_EQ(CatchFailure([&] { ReadCredential(none.Settings()); }).message(),
            std::string("no switch-ssh-key or switch-ssh-password in ") + none.systemd.path() +
                " ($CREDENTIALS_DIRECTORY) or " + none.build.path());
  EXPECT_EQ(CatchFailure([&] { ReadCredential(none.Settings(false)); }).message(),
            "no switch-ssh-key or switch-ssh-password in " + none.build.path());
}

// Sets the file's access ACL: its owner may read, and the entries given
// (tag, id; read only), and the mask that gives them read. False when the
// file system takes no ACL (any other refusal fails the test).
struct AclEntry {
  std::uint16_t tag;
  // Names a uid or gid for ACL_USER and ACL_GROUP entries only; the other tags stand for the
  // file's own classes.
  std::uint32_t id;
};
constexpr std::uint32_t kNoId = 0xffffffff;  // ACL_UNDEFINED_ID
bool SetReadAcl(const std::string& path, const std::vector<AclEntry>& named) {
  std::vector<AclEntry> all = {{ACL_USER_OBJ, kNoId}};
  all.insert(all.end(), named.begin(), named.end());
  // An ACL must have an entry for the file's group. When the caller names none, one is added below
  // that grants nothing, and this flag keeps the two cases apart.
  bool group_obj = false;
  for (const AclEntry& e : named) group_obj = group_obj || e.tag == ACL_GROUP_OBJ;
  if (!group_obj) all.push_back({ACL_GROUP_OBJ, kNoId});
  all.push_back({ACL_MASK, kNoId});
  all.push_back({ACL_OTHER, kNoId});
  // The kernel takes the entries in the order of their tags, then ids.
  std::sort(all.begin(), all.end(), [](const AclEntry& a, const AclEntry& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
  });
  // The attribute is a 4-byte version followed by 8-byte entries with nothing between them. One
  // named user makes five entries with the four fixed ones, so 4 + 5 * 8 = 44 bytes.
  std::string xattr(sizeof(posix_acl_xattr_header), '\0');
  const std::uint32_t version = POSIX_ACL_XATTR_VERSION;
  std::memcpy(xattr.data(), &version, sizeof version);
  for (const AclEntry& e : all) {
    // The mask has to read as well, since it caps what named users and groups get; without it
    // their entries would grant nothing.
    const bool reads = e.tag != ACL_OTHER && (e.tag != ACL_GROUP_OBJ || group_obj);
    const posix_acl_xattr_entry entry{e.tag, static_cast<std::uint16_t>(reads ? ACL_READ : 0),
                                      e.id};
    xattr.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  }
  if (::setxattr(path.c_str(), "system.posix_acl_access", xattr.data(), xattr.size(), 0) == 0) {
    return true;
  }
  EXPECT_EQ(errno, EOPNOTSUPP) << std::strerror(errno);
  return false;
}

// How systemd's LoadCredential= hands the file over where its file system
// takes ACLs: root's, mode 0400, and an ACL entry for the unit's user (mode
// 0440 then, the mask in the group's bits). That is the running user's
// alone; an ACL entry for anyone else refuses the file as the group's bits do.
TEST(SshCredentialTest, AnAclEntryOnlyForTheRunningUserKeepsTheFileItsOwn) {
  const auto us = static_cast<std::uint32_t>(::geteuid());
  struct Case {
    const char* what;
    std::vector<AclEntry> entries;
    bool refused;
  };
  // The mode is 0440 in the accepted case as in the refused ones, so the group bits alone cannot
  // decide; the entries behind the mask must be looked at. The third case names the file's group,
  // which turns on its read permission.
  const std::vector<Case> cases = {
      {"the running user", {{ACL_USER, us}}, false},
      {"the running user and another", {{ACL_USER, us}, {ACL_USER, us + 1}}, true},
      {"the running user and the file's group", {{ACL_USER, us}, {ACL_GROUP_OBJ, 0}}, true},
      {"another group", {{ACL_GROUP, 12345}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    const std::string path = f.systemd.Write(kSshPasswordFile, "pw\n", 0400);
    // The skip leaves the whole test, not just this case.
    if (!SetReadAcl(path, c.entries))
      GTEST_SKIP() << "the file system of " << path << " takes no ACL";
    // If a refused file were passed over, this password would be returned and no Failure caught;
    // in the accepted case the path shows that it was not used.
    f.build.Write(kSshPasswordFile, "fallback", 0600);
    if (c.refused) {
      EXPECT_EQ(CatchFailure([&] { ReadCredential(f.Settings()); }).message(),
                path + " is refused: group or others can read or write it (mode 0440)");
    } else {
      const Credential got = ReadCredential(f.Settings());
      EXPECT_EQ(got.path, path);
      ASSERT_TRUE(got.password);
      EXPECT_STREQ(got.password->data(), "pw");
    }
  }
}

TEST(SshCredentialTest, AFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the file to another user";
  Folders f;
  const std::string path = f.build.Write(kSshPasswordFile, "pw", 0600);
  // Mode 0600 passes the mode check, which leaves the owner as the only ground for refusal.
  // Systemd's folder is empty here, so the search does reach the build's.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_EQ(CatchFailure([&] { ReadCredential(f.Settings()); }).message(),
            path + " is refused: it belongs to uid 65534, not to root or the running user (uid 0)");
}

}  // namespace
}  // namespace vinv
