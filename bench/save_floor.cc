// vlan-inventory-save-floor: the least a save can do, for the benchmark's
// floor of --save. It writes what a save of an unchanged listing writes, the
// same bytes and the same way: report.txt, inventory.json and last-run.json
// each through a temporary file that is written, synced and renamed into
// place, previous.json as a second name of the last inventory.json, the
// switch folder synced, then ADDRESS.prom the same way in DIR and DIR synced.
// Nothing is computed: the bytes are the files of a save that was made.
//
//   vlan-inventory-save-floor FROM_DIR TO_DIR ADDRESS [--read-only]
// FROM_DIR holds the save's files (read whole first), TO_DIR a record of the
// same shape that is written over. --read-only stops after the reading, so
// the benchmark can take that part off.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "vlan-inventory-save-floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::_Exit(1);
}

std::string ReadAll(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die(path);
  struct stat st = {};
  if (::fstat(fd, &st) != 0) Die(path);
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Die(path);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return text;
}

int OpenFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Die(path);
  return fd;
}

// The temporary file written and synced; renamed later.
void Stage(int folder, const std::string& temp, std::string_view bytes) {
  const int fd =
      ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) Die(temp);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Die(temp);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) Die(temp);
}

void Rename(int folder, const std::string& temp, const std::string& name) {
  if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) Die(name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string_view(argv[4]) == "--read-only")) {
    std::fprintf(stderr,
                 "usage: vlan-inventory-save-floor FROM_DIR TO_DIR ADDRESS [--read-only]\n");
    return 2;
  }
  const std::string from = argv[1], to = argv[2], address = argv[3];
  const std::string report = ReadAll(from + "/" + address + "/report.txt");
  const std::string inventory = ReadAll(from + "/" + address + "/inventory.json");
  const std::string last_run = ReadAll(from + "/" + address + "/last-run.json");
  const std::string metrics = ReadAll(from + "/" + address + ".prom");
  if (argc == 5) return 0;

  const int dir = OpenFolder(to);
  const int own = OpenFolder(to + "/" + address);
  ::unlinkat(own, ".previous.json.tmp", 0);
  if (::linkat(own, "inventory.json", own, ".previous.json.tmp", 0) != 0) Die("previous.json");
  Stage(own, ".report.txt.tmp", report);
  Stage(own, ".inventory.json.tmp", inventory);
  Stage(own, ".last-run.json.tmp", last_run);
  Rename(own, ".previous.json.tmp", "previous.json");
  Rename(own, ".report.txt.tmp", "report.txt");
  Rename(own, ".inventory.json.tmp", "inventory.json");
  Rename(own, ".last-run.json.tmp", "last-run.json");
  if (::fsync(own) != 0) Die(to + "/" + address);
  const std::string prom = address + ".prom";
  Stage(dir, "." + prom + ".tmp", metrics);
  Rename(dir, "." + prom + ".tmp", prom);
  if (::fsync(dir) != 0) Die(to);
  return 0;
}
