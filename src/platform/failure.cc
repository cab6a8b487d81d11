/*
 * Composes failure texts: what() gives "kind: message", while the exception also keeps the two
 * parts separately for its callers.
 */
#include "platform/failure.h"

#include <cstring>

namespace vinv {

// The base is initialised first, copying both strings before they are moved from.
Failure::Failure(std::string kind, std::string message)
    : std::runtime_error(kind + ": " + message),
      kind_(std::move(kind)),
      message_(std::move(message)) {}

std::string ErrnoText(std::string_view context, int err) {
  std::string text(context);
  text += ": ";
  text += std::strerror(err);
  return text;
}

std::string FailureLine(std::string_view program, std::string_view kind, std::string_view message) {
  std::string line(program);
  line += ": ";
  line += kind;
  line += ": ";
  line += message;
  line += '\n';
  return line;
}

}  // namespace vinv
