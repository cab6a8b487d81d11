#include "platform/ssh_credential.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
  SshSettings Settings(bool systemd_set = true) const {
    return {"inventory", "/nonexistent/known_hosts", build.path(),
            systemd_set ? systemd.path() : std::string()};
  }
};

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
    std::string password;  // expected, or "" for a key
  };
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
    for (const auto& [name, text] : c.systemd) f.systemd.Write(name, text, 0400);
    for (const auto& [name, text] : c.build) f.build.Write(name, text, 0600);
    const Credential got = ReadCredential(f.Settings(c.systemd_set));
    const std::string folder = c.path.substr(0, c.path.find('/'));
    const std::string name = c.path.substr(c.path.find('/') + 1);
    EXPECT_EQ(got.path, (folder == "systemd" ? f.systemd : f.build).PathOf(name));
    if (c.password.empty()) {
      EXPECT_TRUE(got.key != nullptr && got.password == nullptr);
      EXPECT_STREQ(got.Method(), "publickey");
    } else {
      ASSERT_TRUE(got.key == nullptr && got.password != nullptr);
      EXPECT_EQ(std::string(got.password->data(), got.password->size()), c.password);
      EXPECT_EQ(got.password->data()[got.password->size()], '\0');
      EXPECT_STREQ(got.Method(), "password");
    }
  }
}

TEST(SshCredentialTest, AFileThatCannotBeTrustedIsRefusedByName) {
  TempFolder keys;
  const std::string locked = MakeKey(keys, "locked", "ed25519", "a passphrase");
  ASSERT_FALSE(locked.empty());
  constexpr char kSecret[] = "s3cret-Bytes";
  struct Case {
    const char* what;
    std::string name, text;
    mode_t mode;
    std::string message;  // after the file's path
  };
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
  Folders none;
  EXPECT_EQ(CatchFailure([&] { ReadCredential(none.Settings()); }).message(),
            std::string("no switch-ssh-key or switch-ssh-password in ") + none.systemd.path() +
                " ($CREDENTIALS_DIRECTORY) or " + none.build.path());
  EXPECT_EQ(CatchFailure([&] { ReadCredential(none.Settings(false)); }).message(),
            "no switch-ssh-key or switch-ssh-password in " + none.build.path());
}

TEST(SshCredentialTest, AFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the file to another user";
  Folders f;
  const std::string path = f.build.Write(kSshPasswordFile, "pw", 0600);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_EQ(CatchFailure([&] { ReadCredential(f.Settings()); }).message(),
            path + " is refused: it belongs to uid 65534, not to root or the running user (uid 0)");
}

}  // namespace
}  // namespace vinv
