#include "record/journal_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/atomic_file.h"
#include "platform/failure.h"
#include "record/journal.h"

namespace vinv {
namespace {

// A journal past its bound was not made by a save.
constexpr off_t kReadLimit = static_cast<off_t>(kJournalBound);

class JournalFd {
 public:
  JournalFd(const Folder& own, bool create, mode_t mode, const std::string& kind)
      : path_(own.PathOf(kJournalFile)), kind_(kind) {
    // Not blocking and never through a link: what sits there may have been
    // put there by someone else.
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
    fd_ = ::openat(own.fd(), kJournalFile, flags, mode);
    if (fd_ < 0) {
      if (errno == ENOENT && !create) return;
      Fail(errno);
    }
    struct stat st = {};
    if (::fstat(fd_, &st) != 0) Fail(errno);
    if (!S_ISREG(st.st_mode)) throw Failure(kind_, path_ + ": not a regular file");
    if (st.st_size > kReadLimit) {
      throw Failure(kind_, path_ + ": larger than " + std::to_string(kReadLimit >> 20) + " MiB");
    }
    size_ = st.st_size;
    created_ = create && st.st_size == 0;
    if (created_ && ::fchmod(fd_, mode) != 0) Fail(errno);
  }
  ~JournalFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  JournalFd(const JournalFd&) = delete;
  JournalFd& operator=(const JournalFd&) = delete;

  bool open() const { return fd_ >= 0; }
  off_t size() const { return size_; }
  bool created() const { return created_; }

  std::string Read(off_t from, off_t to) const {
    std::string text(static_cast<std::size_t>(to - from), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n =
          ::pread(fd_, text.data() + done, text.size() - done, from + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail(errno);
      if (n == 0) throw Failure(kind_, path_ + ": shorter than it was");
      done += static_cast<std::size_t>(n);
    }
    return text;
  }

  // Where the line that ends before `end` starts: after the last LF before
  // it, or 0.
  off_t LineStart(off_t end) const {
    constexpr off_t kChunk = 65536;
    while (end > 0) {
      const off_t from = end > kChunk ? end - kChunk : 0;
      const std::string chunk = Read(from, end);
      const void* lf = ::memrchr(chunk.data(), '\n', chunk.size());
      if (lf != nullptr) return from + (static_cast<const char*>(lf) - chunk.data()) + 1;
      end = from;
    }
    return 0;
  }

  // The journal's last line with its LF, read once, and where it starts: a
  // window from the end, doubled until it holds the LF before the line.
  std::string LastLine(off_t* start) const {
    off_t window = 65536;
    for (;;) {
      const off_t from = size_ > window ? size_ - window : 0;
      std::string tail = Read(from, size_);
      const void* lf = tail.size() < 2 ? nullptr : ::memrchr(tail.data(), '\n', tail.size() - 1);
      if (lf != nullptr || from == 0) {
        const std::size_t at =
            lf == nullptr
                ? 0
                : static_cast<std::size_t>(static_cast<const char*>(lf) - tail.data()) + 1;
        *start = from + static_cast<off_t>(at);
        tail.erase(0, at);
        return tail;
      }
      window *= 2;
    }
  }

  void Cut(off_t length) {
    if (::ftruncate(fd_, length) != 0) Fail(errno);
    size_ = length;
  }
  void Append(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n =
          ::pwrite(fd_, line.data() + done, line.size() - done, size_ + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail(errno);
      done += static_cast<std::size_t>(n);
    }
    size_ += static_cast<off_t>(line.size());
  }
  void Sync() {
    if (::fdatasync(fd_) != 0) Fail(errno);
  }

  [[noreturn]] void Fail(int err) const { throw Failure(kind_, ErrnoText(path_, err)); }
  [[noreturn]] void Damaged(const std::string& why) const {
    throw Failure(kind_, path_ + ": " + why);
  }

 private:
  std::string path_;
  std::string kind_;
  int fd_ = -1;
  off_t size_ = 0;
  bool created_ = false;
};

// The repair: the torn tail, then a last line of a save killed before its
// record took the place of the kept one. The last line is read whole: one
// that is damaged fails the save by name, before anything is appended.
void Repair(JournalFd& journal, const KeptRecord& record) {
  bool cut = false;
  if (journal.size() > 0 && journal.Read(journal.size() - 1, journal.size()) != "\n") {
    journal.Cut(journal.LineStart(journal.size()));
    cut = true;
  }
  if (!record.exists) {
    // No inventory.json: a lone line is a first save's that was killed
    // before its record took its place. A longer journal is kept: the record
    // went (an administrator moved it), the history did not.
    if (journal.size() > 0 && journal.LineStart(journal.size() - 1) == 0) {
      journal.Cut(0);
      cut = true;
    }
  } else if (record.kept && journal.size() > 0) {
    off_t start = 0;
    const std::string line = journal.LastLine(&start);
    std::string problem;
    bool as_listed = false;
    auto last = ParseJournalLineBeside(std::string_view(line).substr(0, line.size() - 1),
                                       *record.vlans, &problem, &as_listed);
    if (!last) journal.Damaged("last line: " + problem);
    std::optional<bool> killed = KilledSavesLine(*last, record.kept->started_s, record.kept->id);
    if (!killed) {
      // A line from before records had ids, in the record's second: only
      // the names tell.
      if (as_listed) last->added = *record.vlans;
      std::vector<RecordVlan> listed;
      listed.reserve(record.vlans->size());
      for (const ListedVlan& v : *record.vlans)
        listed.push_back({v.id, v.name, v.name, v.last_seen});
      killed = KilledInTheSecondOf(*last, record.kept->started_s, listed);
    }
    if (*killed) {
      journal.Cut(start);
      cut = true;
    }
  }
  if (cut) journal.Sync();
}

}  // namespace

std::vector<ListedVlan> ListedOf(const std::vector<RecordVlan>& vlans) {
  std::vector<ListedVlan> listed;
  listed.reserve(vlans.size());
  for (const RecordVlan& v : vlans) listed.push_back({v.id, v.bytes, v.last_seen});
  return listed;
}

void RepairJournal(const Folder& own, const KeptRecord& record, const std::string& kind) {
  JournalFd journal(own, false, 0, kind);
  if (journal.open()) Repair(journal, record);
}

std::optional<InventoryRecord> JournalListing(const Folder& own, const KeptRecord& record,
                                              const std::string& kind) {
  JournalFd journal(own, false, 0, kind);
  if (!journal.open() || journal.size() == 0) return std::nullopt;
  std::string problem;
  const auto parsed = ParseJournal(journal.Read(0, journal.size()), &problem);
  if (!parsed) journal.Damaged(problem);
  if (parsed->entries.empty() || (!record.exists && parsed->entries.size() == 1)) {
    return std::nullopt;
  }
  JournalState state;
  for (const JournalEntry& line : parsed->entries) ApplyEntry(line, &state);
  const JournalEntry& last = parsed->entries.back();
  std::map<int, std::int64_t> not_seen;
  for (const NotSeen& v : last.not_seen) not_seen.emplace(v.id, v.last_seen);
  InventoryRecord listing;
  listing.started_s = last.started;
  for (const auto& [id, bytes] : state) {
    const auto carried = not_seen.find(id);
    listing.vlans.push_back({id, bytes, bytes, carried == not_seen.end() ? 0 : carried->second});
  }
  listing.vlan_count = listing.vlans.size();
  return listing;
}

void KeepJournal(const Folder& own, const KeptRecord& record, const std::vector<ListedVlan>& now,
                 std::int64_t started, const ListingCut* cut, const std::string& record_id,
                 const std::string& kind) {
  JournalFd journal(own, true, kRecordFileMode, kind);
  Repair(journal, record);
  JournalEntry entry;
  if (journal.size() == 0) {
    // A first line, also for a folder saved before there was a journal.
    entry = DiffStates({}, StateOf(now));
    if (record.kept) entry.since_record = record.kept->id;
  } else if (record.kept) {
    // The journal's last listing is the kept record's: the save keeps it so.
    // Which VLANs were not seen is part of it: a line when that changes, so
    // the journal says at every time what a run saw.
    if (record.unchanged) return;
    entry = DiffListings(*record.vlans, now);
    if (entry.Empty() && NotSeenOf(now) == NotSeenOf(*record.vlans)) return;
    entry.since = record.kept->started_s;
    entry.since_record = record.kept->id;
  } else {
    // A record that cannot be read: the journal says what was listed.
    std::string problem;
    const auto parsed = ParseJournal(journal.Read(0, journal.size()), &problem);
    if (!parsed) journal.Damaged(problem);
    JournalState state;
    for (const JournalEntry& line : parsed->entries) ApplyEntry(line, &state);
    entry = DiffStates(state, StateOf(now));
    if (entry.Empty() && NotSeenOf(now) == parsed->entries.back().not_seen) return;
    entry.since = parsed->entries.back().started;
    entry.since_record = parsed->entries.back().record;
  }
  entry.started = started;
  entry.record = record_id;
  if (cut != nullptr) entry.cut = *cut;
  entry.not_seen = NotSeenOf(now);
  const std::string line = JournalLine(entry);
  if (static_cast<std::size_t>(journal.size()) + line.size() <= kJournalBound) {
    journal.Append(line);
    journal.Sync();
    if (journal.created()) SyncFolder(own, kind);
    return;
  }
  // Past the bound: the oldest lines folded into one, to half the bound so
  // the next fold is far off, the whole journal replaced at once.
  std::string problem;
  auto parsed = ParseJournal(journal.Read(0, journal.size()), &problem);
  if (!parsed) journal.Damaged(problem);
  parsed->entries.push_back(std::move(entry));
  ReplaceFile(own, kJournalFile, FoldJournal(parsed->entries, kJournalBound / 2), kRecordFileMode,
              kind);
}

}  // namespace vinv
