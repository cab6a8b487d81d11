// Failures are exceptions that carry a kind ("connect failed") and a message
// ("127.0.0.1:23: Connection refused"); the entry routine prints both.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vinv {

class Failure : public std::runtime_error {
 public:
  Failure(std::string kind, std::string message);

  const std::string& kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  std::string kind_;
  std::string message_;
};

// "context: strerror(err)" — the one place errno becomes text.
std::string ErrnoText(std::string_view context, int err);

// "program: kind: message\n", the one form of every failure line.
std::string FailureLine(std::string_view program, std::string_view kind, std::string_view message);

}  // namespace vinv
