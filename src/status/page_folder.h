// --html --output-dir DIR: the fleet's page as DIR/index.html, each switch
// name a link to the switch's own page, DIR/ADDRESS.html. Each file is
// replaced whole (a temporary file of its own renamed over it), the
// switches' pages before the index that links them; the pages of switches
// no longer in the records are removed after, and nothing else in DIR is
// touched.
#pragma once

#include <cstdint>
#include <string>

namespace vinv::status {

inline constexpr char kIndexPage[] = "index.html";

// The one page (--html, --output): the fleet's, its switch names not linked.
// Throws Failure when the records cannot be listed.
std::string FleetPageOf(const std::string& records_dir, std::int64_t now_s, std::int64_t max_age_s);

// What was written: the pages, and the pages removed.
struct PageFolderResult {
  std::size_t pages = 0;
  std::size_t removed = 0;
};

// Throws Failure when the records cannot be listed or a page not written.
PageFolderResult WritePageFolder(const std::string& records_dir, std::int64_t now_s,
                                 std::int64_t max_age_s, const std::string& out_dir);

}  // namespace vinv::status
