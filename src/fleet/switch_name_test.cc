#include "fleet/switch_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vinv {
namespace {

constexpr char kDefault[] = "127.0.0.1";
const std::vector<SwitchAddress> kFleet = {{10, 0, 0, 5}, {10, 0, 0, 6}, {127, 0, 0, 11}};

struct NameCase {
  const char* name;
  const char* host;  // "" when the name must be refused
};

// Every name a fleet program may be started under: the build's own names
// pick their switch, any other name that claims a switch is refused.
TEST(ChooseSwitch, OnlyTheBuildsOwnNamesPickASwitch) {
  const std::vector<NameCase> cases = {
      {"vlan-inventory", kDefault},
      {"vlan-inventory-10.0.0.5", "10.0.0.5"},
      {"vlan-inventory-10.0.0.6", "10.0.0.6"},
      {"vlan-inventory-127.0.0.11", "127.0.0.11"},
      // Names without the prefix are the program for SWITCH_ADDRESS, as any
      // name always was.
      {"a.out", kDefault},
      {"vlan-inventoryx", kDefault},
      {"Vlan-inventory-10.0.0.9", kDefault},
      // Typos, near misses and other forms of an address.
      {"vlan-inventory-10.0.0.50", ""},
      {"vlan-inventory-10.0.0.7", ""},
      {"vlan-inventory-10.0.0", ""},
      {"vlan-inventory-10.0.0.", ""},
      {"vlan-inventory-10.0.0.5.", ""},
      {"vlan-inventory-10.0.0.5..", ""},
      {"vlan-inventory-10..0.0.5", ""},
      {"vlan-inventory-10.0.0.5x", ""},
      {"vlan-inventory-10.0.0.5 ", ""},
      {"vlan-inventory- 10.0.0.5", ""},
      {"vlan-inventory-+10.0.0.5", ""},
      {"vlan-inventory-010.0.0.5", ""},
      {"vlan-inventory-10.0.0.05", ""},
      {"vlan-inventory-10.0.0.261", ""},
      {"vlan-inventory-1000.0.0.5", ""},
      {"vlan-inventory-0x0a.0.0.5", ""},
      {"vlan-inventory-167772165", ""},
      {"vlan-inventory-127.11", ""},
      {"vlan-inventory-10.0.0.5:23", ""},
      {"vlan-inventory-10.0.0.5\\x0a", ""},  // as StartedName shows a line break
      {"vlan-inventory-localhost", ""},
      {"vlan-inventory-switch-sim", ""},
      {"vlan-inventory-", ""},
      // SWITCH_ADDRESS is vlan-inventory's, not a name of the list.
      {"vlan-inventory-127.0.0.1", ""},
  };
  for (const NameCase& c : cases) {
    const SwitchChoice choice = ChooseSwitch(c.name, kDefault, kFleet);
    EXPECT_EQ(choice.program, c.name);
    EXPECT_EQ(choice.host, c.host) << c.name;
    if (*c.host == '\0') {
      EXPECT_TRUE(choice.refusal.starts_with(std::string(c.name) + ": no switch of this build"))
          << c.name << ": " << choice.refusal;
    } else {
      EXPECT_EQ(choice.refusal, "") << c.name;
    }
  }
}

// A build without a list is what it always was, whatever its name.
TEST(ChooseSwitch, WithoutAListEveryNameIsTheProgramForItsAddress) {
  for (const char* name : {"vlan-inventory", "vlan-inventory-10.0.0.5", "vlan-inventory-x"}) {
    const SwitchChoice choice = ChooseSwitch(name, kDefault, {});
    EXPECT_EQ(choice.host, kDefault) << name;
    EXPECT_EQ(choice.refusal, "") << name;
  }
}

// The refusal says which addresses the build knows: the first few and how many.
TEST(ChooseSwitch, TheRefusalNamesTheFirstAddressesAndHowMany) {
  EXPECT_EQ(ChooseSwitch("vlan-inventory-10.0.0.50", kDefault, kFleet).refusal,
            "vlan-inventory-10.0.0.50: no switch of this build has that name; it is built for "
            "vlan-inventory-ADDRESS with ADDRESS one of its 3 switch addresses: 10.0.0.5, "
            "10.0.0.6, 127.0.0.11");
  const std::vector<SwitchAddress> one = {{10, 0, 0, 5}};
  EXPECT_TRUE(ChooseSwitch("vlan-inventory-x", kDefault, one)
                  .refusal.ends_with(" one of its 1 switch address: 10.0.0.5"));
  std::vector<SwitchAddress> many;
  for (int i = 0; i < 1000; ++i) {
    many.push_back(
        {127, 1, static_cast<std::uint8_t>(i / 250), static_cast<std::uint8_t>(i % 250)});
  }
  EXPECT_TRUE(ChooseSwitch("vlan-inventory-x", kDefault, many)
                  .refusal.ends_with(" one of its 1000 switch addresses: 127.1.0.0, 127.1.0.1, "
                                     "127.1.0.2, 127.1.0.3, 127.1.0.4 and 995 more"));
  // And the last of a long list is a name like the first.
  EXPECT_EQ(ChooseSwitch("vlan-inventory-127.1.3.249", kDefault, many).host, "127.1.3.249");
}

TEST(StartedName, IsTheLastPartOfThePathShownOnOneLine) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/usr/bin/vlan-inventory-10.0.0.5", "vlan-inventory-10.0.0.5"},
      {"./vlan-inventory", "vlan-inventory"},
      {"vlan-inventory-10.0.0.5", "vlan-inventory-10.0.0.5"},
      {"vlan-inventory-10.0.0.5/", "vlan-inventory-10.0.0.5"},
      {"/x/vlan-inventory-10.0.0.5/..", ".."},
      {"", "vlan-inventory"},
      {"/", "vlan-inventory"},
      {"vlan-inventory-10.0.0.5\n", "vlan-inventory-10.0.0.5\\x0a"},
      {"\x1b[2Jvlan-inventory\xff", "\\x1b[2Jvlan-inventory\\xff"},
  };
  for (const auto& [argv0, name] : cases) EXPECT_EQ(StartedName(argv0), name) << argv0;
  EXPECT_EQ(StartedName(nullptr), "vlan-inventory");
}

TEST(ParseSwitchAddress, TakesCanonicalDottedQuadsOnly) {
  EXPECT_EQ(ParseSwitchAddress("0.0.0.0"), (SwitchAddress{0, 0, 0, 0}));
  EXPECT_EQ(ParseSwitchAddress("255.255.255.255"), (SwitchAddress{255, 255, 255, 255}));
  EXPECT_EQ(AddressText({10, 200, 0, 5}), "10.200.0.5");
  for (const char* bad :
       {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.1.1.1", "1.1.1.1 ", "a.b.c.d"}) {
    EXPECT_FALSE(ParseSwitchAddress(bad)) << bad;
  }
}

}  // namespace
}  // namespace vinv
