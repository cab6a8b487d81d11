/*
 * Turns CSV text into records of fields in one forward pass, and reads the file such text comes
 * from. ParseCsvFile has the separator judged on the first line before it parses, since a file
 * split by ';' would otherwise parse without complaint into records of one field; a failure of
 * either step is raised again under the caller's kind. ReadCsvFile returns raw bytes and leaves
 * the parsing to its caller.
 */
#include "status/csv_records.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/failure.h"

namespace vinv::status {
namespace {

[[noreturn]] void Malformed(std::size_t line, std::string_view what) {
  throw Failure("malformed CSV", "line " + std::to_string(line) + ": " + std::string(what));
}

}  // namespace

std::vector<CsvRecord> ParseCsv(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<CsvRecord> records;
  std::size_t line = 1;
  std::size_t at = 0;
  while (at < text.size()) {
    CsvRecord record;
    record.line = line;
    // One field per pass; the record ends at a line break outside quotes.
    for (;;) {
      std::string field;
      if (at < text.size() && text[at] == '"') {
        // An unclosed quote takes in the rest of the text, and `line` moves on with it, so the
        // line of the opening quote is kept for the message.
        const std::size_t opened = line;
        ++at;
        for (;;) {
          if (at == text.size()) Malformed(opened, "a quoted field is not closed");
          const char c = text[at++];
          if (c == '"') {
            if (at < text.size() && text[at] == '"') {
              field += '"';
              ++at;
              continue;
            }
            break;
          }
          // A CR LF inside quotes counts once, by its LF, and both bytes stay in the field.
          if (c == '\n') ++line;
          field += c;
        }
        if (at < text.size() && text[at] != ',' && text[at] != '\n' &&
            !(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
          Malformed(line, "text after the closing quote of a field");
        }
      } else {
        while (at < text.size() && text[at] != ',' && text[at] != '\n') {
          if (text[at] == '"') Malformed(line, "a quote inside a field that is not quoted");
          if (text[at] == '\r') {
            if (at + 1 < text.size() && text[at + 1] == '\n') break;
            Malformed(line, "a CR that is not part of a CR LF line break outside quotes");
          }
          field += text[at++];
        }
      }
      record.fields.push_back(std::move(field));
      // The field is stored before the end is tested, so "a," without a line break gives two
      // fields, "a" and an empty one.
      if (at == text.size()) break;
      if (text[at] == ',') {
        ++at;
        continue;
      }
      // Here text[at] is LF or the CR of a CR LF: both branches above stop at nothing else but a
      // comma or the end.
      at += text[at] == '\r' ? 2 : 1;
      ++line;
      break;
    }
    records.push_back(std::move(record));
  }
  return records;
}

void RefuseSemicolons(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Without a line break find gives npos, and substr then takes the whole text.
  const std::string_view first = text.substr(0, text.find('\n'));
  if (first.find(',') == std::string_view::npos && first.find(';') != std::string_view::npos) {
    throw Failure("malformed CSV",
                  "line 1 has no comma; the file looks separated by ';' \u2014 save it as CSV "
                  "with commas");
  }
}

std::vector<CsvRecord> ParseCsvFile(std::string_view text, const std::string& kind) {
  try {
    RefuseSemicolons(text);
    return ParseCsv(text);
  } catch (const Failure& f) {
    throw Failure(kind, f.message());
  }
}

std::string ReadCsvFile(const std::string& path, const std::string& kind) {
  // Opened as given: a link to the team's export, or a pipe from a fetch.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure(kind, ErrnoText(path, errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // errno is saved before close, which may change it.
      const int err = got < 0 ? errno : 0;
      ::close(fd);
      if (err != 0) throw Failure(kind, ErrnoText(path, err));
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    // Tested after each append, so text passes the limit by at most one buffer; exactly 64 MiB is
    // accepted.
    if (text.size() > kMaxCsvBytes) {
      ::close(fd);
      throw Failure(kind, path + ": larger than 64 MiB");
    }
  }
}

}  // namespace vinv::status
