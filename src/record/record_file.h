// Reading one file of a record, by the run that saves and by the status
// alike: opened relative to the switch folder that was checked, without
// following a link and without waiting (a FIFO would block both programs),
// and taken only when it is a regular file within kMaxRecordBytes.
#pragma once

#include <optional>
#include <string>

#include "platform/folder.h"

namespace vinv {

struct RecordFileText {
  enum class State { kRead, kAbsent, kRefused };
  State state = State::kAbsent;
  std::string text;     // kRead
  std::string problem;  // kRefused: "inventory.json: not a regular file (a FIFO)"
};

// Never raises: what is wrong with the file is the caller's row or line.
RecordFileText ReadRecordFile(const Folder& folder, const std::string& name);

// A switch's folder, for reading its files: nullopt when it is missing, or
// with *problem ("PATH: cause") when it cannot be opened.
std::optional<Folder> OpenRecordFolder(const std::string& path, std::string* problem);

}  // namespace vinv
