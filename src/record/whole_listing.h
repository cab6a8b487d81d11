// Every VLAN of a "show vlan" reply, for the record: the report and the slot
// table take only ten rows, a record takes them all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vinv {

struct ListedVlan {
  int id = 0;
  std::string name;  // the switch's bytes, trailing blanks removed
  bool operator==(const ListedVlan&) const = default;
};

struct WholeListing {
  std::vector<ListedVlan> vlans;  // listing order, each number once
  // False when the text after the last line break holds a row: a prompt
  // character inside a name ended the collection before the listing did.
  bool complete = true;
};

// The reply is cut into lines the way the report numbers them (each up to
// and including a CR); from the tenth on, a line whose columns 1 to 7 hold,
// trimmed, a number 1 to 4094 is a row, its name in columns 11 to 43. At a
// page break the pager's kept "-" and whatever escape sequences the switch
// sends to clear the pager line are set aside first.
WholeListing ReadWholeListing(std::string_view reply);

}  // namespace vinv
