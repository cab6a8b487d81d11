// Reading CSV as RFC 4180 writes it, for files a person exports from a
// spreadsheet or a source of truth: fields split at commas; a quoted field
// holds commas, doubled quotes and line breaks; a record ends at LF or CR LF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vinv::status {

struct CsvRecord {
  std::size_t line = 0;  // where it starts, from 1
  std::vector<std::string> fields;
};

// Every record of text, a UTF-8 BOM at its start left out, and a last line
// break or none alike. Throws Failure (kind "malformed CSV") whose message
// starts with the line: "line 4: a quoted field is not closed".
std::vector<CsvRecord> ParseCsv(std::string_view text);

// A spreadsheet in many locales saves "CSV" separated by ';'. Throws
// Failure (kind "malformed CSV") when the first line has no comma and a ';'.
void RefuseSemicolons(std::string_view text);

// A file of records a person gives (a plan, a site map): RefuseSemicolons,
// then ParseCsv, their failures raised as `kind`, the file's own.
std::vector<CsvRecord> ParseCsvFile(std::string_view text, const std::string& kind);

// A CSV file a person gives (a FIFO too, for one piped from its source),
// whole. Throws Failure (kind `kind`, "PATH: cause") when it cannot be read
// or is larger than kMaxCsvBytes.
inline constexpr std::size_t kMaxCsvBytes = std::size_t{64} << 20;
std::string ReadCsvFile(const std::string& path, const std::string& kind);

}  // namespace vinv::status
