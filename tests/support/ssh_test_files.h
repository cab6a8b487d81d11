// Test-only: a temporary folder with files of given modes, and keys made by
// OpenSSH's own ssh-keygen, for the tests of the SSH transport's checks.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_folder.h"

namespace vinv::testing {

class TempFolder : public ScratchFolder {
 public:
  TempFolder() : ScratchFolder("vinv-ssh") {}

  std::string PathOf(const std::string& name) const { return path() + "/" + name; }

  // Writes the file anew with exactly `mode`, whatever the umask.
  std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600) const {
    std::string file = PathOf(name);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::filesystem::remove(file);
    std::ofstream(file, std::ios::binary) << text;
    ::chmod(file.c_str(), mode);
    return file;
  }
};

// Standard output of a shell command; "" when it fails.
inline std::string ShellOutput(const std::string& command) {
  std::string out;
  // Only the tests' own commands, to run OpenSSH's tools.
  FILE* p = ::popen(command.c_str(), "r");  // NOLINT(cert-env33-c)
  if (p == nullptr) return out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  return ::pclose(p) == 0 ? out : std::string();
}

// A key pair NAME and NAME.pub made by ssh-keygen in the folder; returns the
// private key's path ("" when ssh-keygen failed).
inline std::string MakeKey(const TempFolder& dir, const std::string& name, const std::string& type,
                           const std::string& passphrase = "") {
  const std::string file = dir.PathOf(name);
  const std::string command = "ssh-keygen -q -t " + type + " -N '" + passphrase + "' -C test -f '" +
                              file + "' </dev/null >/dev/null 2>&1 && echo made";
  return ShellOutput(command) == "made\n" ? file : std::string();
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vinv::testing
