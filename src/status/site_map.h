// Which switch belongs to which site and VLAN group, by its address: NetBox's
// device export as it is (Name, Site, Primary IPv4 with its /prefix, other
// columns ignored) or a plain address,site,group file, with or without its
// header. The plan's rows of a site or group apply to those switches only,
// and the import file is written per site or group.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vinv::status {

struct SiteScope {
  std::string site;   // empty for none
  std::string group;  // empty for none
  bool empty() const { return site.empty() && group.empty(); }
  bool operator<(const SiteScope& other) const {
    return site != other.site ? site < other.site : group < other.group;
  }
  bool operator==(const SiteScope&) const = default;
};

// "site=HQ group=Campus", the parts that are set; empty for neither.
std::string ScopeText(const SiteScope& scope);

class SiteMap {
 public:
  // The map in text (a whole CSV file). Throws Failure (kind "unusable site
  // map") naming the line: no address column in a header, an address that
  // is none, one address twice, a switch with neither site nor group, a
  // name that is not UTF-8, malformed CSV.
  static SiteMap Parse(std::string_view text);

  // The switch's site and group; nullptr when the map does not name it.
  const SiteScope* For(std::uint32_t address) const;
  const std::map<std::uint32_t, SiteScope>& switches() const { return by_address_; }

 private:
  std::map<std::uint32_t, SiteScope> by_address_;
};

}  // namespace vinv::status
