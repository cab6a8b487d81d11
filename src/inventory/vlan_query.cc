#include "inventory/vlan_query.h"

#include <string>

#include "inventory/text.h"
#include "switch_cli/switch_cli.h"

namespace vinv {
namespace {

// The first ESC and the 20 characters after it.
constexpr std::size_t kDumpWindow = 21;
// Slot 10 is filled by the listing but never queried.
constexpr std::size_t kQueriedSlots = 10;

}  // namespace

void QueryVlanSlots(RunState& run) {
  for (std::size_t i = 0; i < kQueriedSlots; ++i) {
    const tVlanSlot& slot = run.VlanSlots[i];
    if (slot.ID <= 0) continue;
    const std::string id = std::to_string(slot.ID);
    run.out.Line({id, "=", slot.Name});
    run.sData = SwitchCommand(run.conn, "show vlan " + id);
    const std::size_t p = Pos('\x1b', run.sData);
    if (p == 0) continue;
    for (std::size_t q = p; q < p + kDumpWindow && q <= run.sData.size(); ++q) {
      const char c = run.sData[q - 1];
      const std::string code = std::to_string(static_cast<unsigned char>(c));
      run.out.Line({std::string_view(&c, 1), " ", code});
    }
  }
}

}  // namespace vinv
