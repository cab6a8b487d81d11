// Files replaced whole: a reader, or a process killed at any instant, finds
// the old file or the new one, never a part of either. The new bytes go to a
// temporary file beside the old one (same folder, so the same file system),
// are synced, and the temporary file is renamed over the old name; syncing
// the folder then makes the rename itself last.
//
// The temporary name is fixed (".NAME.tmp") where the caller holds the
// folder's lock and only its user can write the folder, so no one else
// writes it, and a killed process leaves at most one behind, which the next
// replace takes over. A file no lock guards, or in a folder others may write
// (a page that a timer and a person may write at once, the metrics in a
// shared DIR), gets a temporary name of its own each time, made with
// O_EXCL, so no other writer and nothing planted is ever written into.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folder.h"

namespace vinv {

// The new bytes of one file, written and synced, not yet in place. Several
// can be staged first and committed together, so a failure while writing any
// of them (a full disk) leaves every old file as it was.
enum class TempName { kFixed, kOwn };

class StagedFile {
 public:
  // Raises (kind) "PATH: cause" naming the file being replaced.
  StagedFile(const Folder& folder, std::string name, std::string_view bytes, mode_t mode,
             std::string kind, TempName temp_name = TempName::kFixed);
  // The same bytes as the folder's file `same_as`, which are `bytes` and on
  // disk already: a second name of that file, so nothing is written or
  // synced again; a copy of `bytes` where the file system has no such names.
  StagedFile(const Folder& folder, std::string name, const std::string& same_as,
             std::string_view bytes, mode_t mode, std::string kind);
  // The bytes given in pieces, written in one call: a file made of parts
  // that are elsewhere already is never put together in memory.
  StagedFile(const Folder& folder, std::string name, std::initializer_list<std::string_view> pieces,
             mode_t mode, std::string kind);
  // Opened empty, for bytes that come later, written to fd() as they come
  // (a report as its run goes); Commit syncs it first.
  struct Streamed {};
  StagedFile(const Folder& folder, std::string name, mode_t mode, std::string kind, Streamed);
  ~StagedFile();  // drops the temporary file unless committed
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  int fd() const { return fd_; }  // -1 once the bytes are synced
  // Syncs and closes a file opened Streamed; Commit does it when it was not
  // done, but files staged together are synced before any is committed.
  void Sync();
  // Renames the temporary file over the name; the folder still needs a sync.
  void Commit();

 private:
  void OpenTemp(mode_t mode, TempName temp_name);
  void WriteTemp(std::initializer_list<std::string_view> pieces, mode_t mode, TempName temp_name);

  const Folder& folder_;
  std::string name_;
  std::string temp_;
  std::string kind_;
  int fd_ = -1;
  bool linked_ = false;  // a second name of the folder's file `same_as`
  bool committed_ = false;
};

// Makes the renames done in the folder last.
void SyncFolder(const Folder& folder, const std::string& kind);

// Stage, commit and sync one file.
void ReplaceFile(const Folder& folder, const std::string& name, std::string_view bytes, mode_t mode,
                 const std::string& kind, TempName temp_name = TempName::kFixed);

// The whole file, or nullopt when there is none; other failures raise.
std::optional<std::string> ReadWholeFile(const Folder& folder, const std::string& name,
                                         const std::string& kind);

}  // namespace vinv
