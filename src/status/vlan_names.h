// The fleet's names per VLAN number: which names each number carries across
// the switches' last good records, and on which switches. The conflicts
// (numbers with more than one name) are what a team asks of it first; the
// CSV for NetBox and the page take the most-used name from here too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vinv::status {

// One VLAN as a switch has it: its number and the switch's exact name bytes.
struct NamedVlan {
  int id = 0;
  std::string bytes;
  std::int64_t last_seen = 0;  // not seen by the record's run (cut short): when it last was
};

// One switch's VLANs, as its last good record lists them.
struct SwitchVlans {
  std::string switch_name;  // the folder's name: the address
  std::vector<NamedVlan> vlans;
};

// One name a number carries, and the switches that carry it, in the order
// the switches were given.
struct NameUse {
  std::string bytes;
  std::vector<std::string> switches;
};

// Every name of one number, the most-used first, ties by their bytes.
struct VlanNames {
  int id = 0;
  std::vector<NameUse> names;
};

// Per VLAN number, by number. A number a switch lists twice counts once for
// that switch, under its first name, as the record's reading keeps it.
std::vector<VlanNames> FleetVlanNames(const std::vector<SwitchVlans>& fleet);

// The numbers of `names` that carry more than one name, by number.
std::vector<VlanNames> NameConflicts(const std::vector<VlanNames>& names);

// The last good VLANs of every switch folder of dir (inventory.json), in the
// fleet's order; a switch whose record cannot be read is left out and gets a
// line in *problems ("10.0.0.5: inventory.json: ..."), a switch without a
// good record yet is left out without one. Throws Failure when dir itself
// cannot be listed.
std::vector<SwitchVlans> ReadLastGoodVlans(const std::string& dir,
                                           std::vector<std::string>* problems);

}  // namespace vinv::status
