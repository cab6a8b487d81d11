/*
 * Pins down what SiteMap::Parse accepts and the exact words it refuses with. The first test parses
 * whole files held as string literals, flattens each map into text lines through Placed and
 * compares them with the expected lines, then looks up single addresses with For. The second feeds
 * it unusable files and checks the kind and message of the Failure caught. The tests share no
 * state, and the files are written in the cases themselves, so nothing is read from disk.
 */
#include "status/site_map.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "record/record_format.h"
#include "support/failure_catcher.h"

namespace vinv::status {
namespace {

// "ADDRESS site=S group=G" per switch the map names.
std::vector<std::string> Placed(const SiteMap& map) {
  std::vector<std::string> lines;
  for (const auto& [address, scope] : map.switches()) {
    lines.push_back(std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) +
                    "." + std::to_string((address >> 8) & 255) + "." +
                    std::to_string(address & 255) + " " + ScopeText(scope));
  }
  return lines;
}

TEST(SiteMapTest, MapsAsNetboxsDeviceExportAndAPlainFileWriteThem) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"NetBox's device export: a BOM, CR LF, its columns, the address with its prefix, a "
       "device without one left out",
       "\xEF\xBB\xBFName,Status,Tenant,Site,Location,Rack,Role,Type,Primary IPv4\r\n"
       "core-1,Active,,HQ,\"Floor 1, east\",R1,Core,Sw48,10.0.0.5/24\r\n"
       "edge-2,Active,,Depot,,,Edge,Sw24,10.0.0.7/32\r\n"
       "patch-3,Planned,,HQ,,,Patch,Panel,\r\n",
       {"10.0.0.5 site=HQ", "10.0.0.7 site=Depot"}},
      {"plain, with its header in another order and case, blanks NetBox strips",
       "Group,ADDRESS,Site\nCampus, 10.0.0.6 ,HQ \nYard,10.0.0.7,\n",
       {"10.0.0.6 site=HQ group=Campus", "10.0.0.7 group=Yard"}},
      {"plain, without a header",
       "10.0.0.5,HQ,Campus\n10.0.0.6,Depot,\n",
       {"10.0.0.5 site=HQ group=Campus", "10.0.0.6 site=Depot"}},
      {"plain, without a header, the addresses with their prefix as NetBox writes them",
       "10.0.0.5/24,HQ\n10.0.0.6/24,Depot\n",
       {"10.0.0.5 site=HQ", "10.0.0.6 site=Depot"}},
  };
  // Comparing the whole list also catches a switch that should have been left out, such as the
  // export's patch-3, which has no address.
  for (const auto& c : cases) EXPECT_EQ(Placed(SiteMap::Parse(c.text)), c.want) << c.what;
  // The index picks the headerless case with site and group, so a case inserted before it shifts
  // what is tested here.
  const SiteMap map = SiteMap::Parse(cases[2].text);
  EXPECT_EQ(ScopeText(*map.For(*SwitchAddressNumber("10.0.0.5"))), "site=HQ group=Campus");
  EXPECT_EQ(map.For(*SwitchAddressNumber("10.0.0.8")), nullptr);
}

TEST(SiteMapTest, UnusableMapsAreNamedWithTheirLine) {
  // Each pair is a file's text and the full message expected, so a change of wording in the parser
  // has to be made here too.
  const std::pair<std::string, std::string> cases[] = {
      {"", "line 1: no row"},
      {"Name,Site\ncore-1,HQ\n", "line 1: no 'address' or 'Primary IPv4' column"},
      {"address,site\n10.0.0.5,HQ\n10.0.0.5,Depot\n", "line 3: 10.0.0.5 twice, first at line 2"},
      {"address,site\n10.0.0.05,HQ\n",
       "line 2: '10.0.0.05' is not a switch address such as 10.0.0.5"},
      {"address,site,group\n10.0.0.5,,\n", "line 2: 10.0.0.5 has neither site nor group"},
      {"address,site,group\n10.0.0.5,HQ,Campus\n10.0.0.6,Depot,Campus\n",
       "line 3: group 'Campus' at site 'Depot', at 'HQ' on line 2"},
      {"address;site;group\n10.0.0.5;HQ;\n",
       "line 1 has no comma; the file looks separated by ';' \u2014 save it as CSV with commas"},
      {"address,site\n10.0.0.5,HQ,x\n", "line 2: 3 fields, the first row has 2"},
      {"10.0.0.5,HQ,Campus\n10.0.0.6,Depot\n", "line 2: 2 fields, the first row has 3"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    const Failure f = vinv::testing::CatchFailure([&] { (void)SiteMap::Parse(text); });
    EXPECT_EQ(f.kind(), "unusable site map");
    EXPECT_EQ(f.message(), want);
  }
}

}  // namespace
}  // namespace vinv::status
