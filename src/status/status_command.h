// vlan-inventory-status's command line: the fleet's table (or --json), one
// switch's --changes, or the fleet's VLANs as --csv. It only reads DIR.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vinv::status {

inline constexpr std::string_view kDefaultDir = "/var/lib/vlan-inventory";
inline constexpr std::int64_t kDefaultMaxAgeS = 2 * 86400;
inline constexpr int kStatusUsageExit = 2;

// "36h", "2d", "1d12h", "90m", "3600s", "1w": seconds; nullopt for anything
// else, zero included.
std::optional<std::int64_t> ParseDuration(std::string_view text);

std::string StatusUsageText(std::string_view version);

// The whole program after main's set-up: args are the arguments after the
// program's name, now_s the time the ages count to. What goes to standard
// output and standard error is left in *out and *err; returns the exit
// status (0, 1, or kStatusUsageExit).
int StatusMain(std::span<const char* const> args, std::string_view version, std::int64_t now_s,
               std::string* out, std::string* err);

}  // namespace vinv::status
