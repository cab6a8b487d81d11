// Every VLAN of a "show vlan" reply, for the record: the report and the slot
// table take only ten rows, a record takes them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vinv {

struct ListedVlan {
  int id = 0;
  std::string name;  // the switch's bytes, trailing blanks removed
  // A record's VLAN that its run did not see (the listing was cut short
  // before it, or at it): the time of the last record that did. 0: seen.
  std::int64_t last_seen = 0;
  bool operator==(const ListedVlan&) const = default;
};

// Where a prompt character inside a row ended the collection of the reply:
// the row's line, as the report numbers lines, its VLAN, and the character.
struct ListingCut {
  std::size_t line = 0;
  int vlan = 0;
  char by = '#';
  bool operator==(const ListingCut&) const = default;
};

// "cut at listing line 15, VLAN 50: a '#' in its row ends the switch's reply"
std::string CutText(const ListingCut& cut);

struct WholeListing {
  std::vector<ListedVlan> vlans;  // listing order, each number once
  // False when the text after the last line break holds a row: a prompt
  // character inside a name ended the collection before the listing did.
  bool complete = true;
  ListingCut cut = {};  // when !complete; that row is none of `vlans`
};

// The reply is cut into lines the way the report numbers them (each up to
// and including a CR); from the tenth on, a line whose columns 1 to 7 hold,
// trimmed, a number 1 to 4094 is a row, its name in columns 11 to 43. At a
// page break the pager's kept "-" and whatever escape sequences the switch
// sends to clear the pager line are set aside first.
WholeListing ReadWholeListing(std::string_view reply);

}  // namespace vinv
