/*
 * Hands argument lists to RunStatus and compares the exit status, standard output and standard
 * error it gives back, while ParseDuration and StatusUsageText are called directly. Tests that
 * need records on disk write them into a RecordsDir of their own, so no test leans on files
 * another one wrote. The expectations rest on ages that do not move with the real clock: a record
 * of 2026-12-18T12:00:00Z counts as 52 h old, which puts the present at 2026-12-20T16:00:00Z. A
 * change to that time or to the default age limit shifts which runs exit with 1.
 */
#include "status/status_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "status/test_records.h"
#include "support/help_width.h"

namespace vinv::status {
namespace {

using testing::RecordsDir;
using testing::RunStatus;

// Pins down both halves of ParseDuration's contract: which texts add up to seconds, and which give
// nullopt. Comparing whole optionals keeps a refusal apart from a parsed value of 0.
TEST(StatusCommandTest, Durations) {
  // Units add up, so 1d12h is 86400 + 43200 = 129600 seconds, the same as 36h. A number without a
  // unit, a unit without a number, a sign, a fraction and an inner space are each refused.
  // 99999999999d would be about 8.6e15 seconds, which still fits an int64, so its refusal has to
  // come from a bound in the parser and not from the type running over.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"36h", 36 * 3600},     {"2d", 2 * 86400},     {"1d12h", 36 * 3600},
      {"90m", 5400},          {"3600s", 3600},       {"1w", 7 * 86400},
      {"0d", std::nullopt},   {"", std::nullopt},    {"36", std::nullopt},
      {"h", std::nullopt},    {"2x", std::nullopt},  {"-1d", std::nullopt},
      {"1.5d", std::nullopt}, {"2 d", std::nullopt}, {"99999999999d", std::nullopt}};
  for (const auto& [text, seconds] : cases) EXPECT_EQ(ParseDuration(text), seconds) << text;
}

// Every argument list that makes no sense: exit 2, the reason and the one
// line that points at --help on standard error, nothing read.
TEST(StatusCommandTest, UsageErrors) {
  // Where a list breaks more than one rule, the expected text also fixes which rule speaks first:
  // --html with --json gets the --json reason, not the one-at-a-time reason. Some near pairs
  // differ on purpose: --plan alone needs a value but --plan= needs a file, and 010 is refused
  // although 10 is a VLAN number. --c is a prefix of three options, so it is reported with all
  // three instead of being resolved.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--json", "--csv"},
       "--json goes with the table, --history, --vlan, --listing, --conflicts or --plan"},
      {{"--json", "--json"}, "--json given twice"},
      {{"--csv", "--history"},
       "--changes, --csv, --history, --vlan, --listing, --conflicts, --plan, --netbox-csv and "
       "--html go one at a time"},
      {{"--since", "7d"}, "--since and --switch go with --history only"},
      {{"--vlan", "10", "--switch", "10.0.0.5"}, "--since and --switch go with --history only"},
      {{"--history", "--at", "7d"}, "--at goes with --listing only"},
      {{"--history", "--max-age", "1d"}, "--max-age goes with the table, --json or --html only"},
      {{"--history", "--since", "yesterday"},
       "--since 'yesterday' is neither a duration such as 7d nor a UTC time such as 2026-12-01 "
       "or 2026-12-01T10:00:00Z"},
      {{"--history", "--since", "1d", "--since", "2d"}, "--since given twice"},
      {{"--history", "--switch", "10.0.0.05"},
       "--switch '10.0.0.05' is not a switch address such as 10.0.0.5"},
      {{"--listing", "../x"}, "--listing '../x' is not a switch address such as 10.0.0.5"},
      {{"--listing", "10.0.0.5", "--at", "2026-13-01"},
       "--at '2026-13-01' is neither a duration such as 7d nor a UTC time such as 2026-12-01 "
       "or 2026-12-01T10:00:00Z"},
      {{"--vlan", "0"}, "--vlan '0' is not a VLAN number 1 to 4094"},
      {{"--vlan", "4095"}, "--vlan '4095' is not a VLAN number 1 to 4094"},
      {{"--vlan", "010"}, "--vlan '010' is not a VLAN number 1 to 4094"},
      {{"--vlan", "1x"}, "--vlan '1x' is not a VLAN number 1 to 4094"},
      {{"--vlan", "99999999999"}, "--vlan '99999999999' is not a VLAN number 1 to 4094"},
      {{"--html", "--csv"},
       "--changes, --csv, --history, --vlan, --listing, --conflicts, --plan, --netbox-csv and "
       "--html go one at a time"},
      {{"--html", "--json"},
       "--json goes with the table, --history, --vlan, --listing, --conflicts or --plan"},
      {{"--output", "x.html"}, "--output goes with --html only"},
      {{"--history", "--output=x.html"}, "--output goes with --html only"},
      {{"--html", "--output", "a", "--output", "b"}, "--output given twice"},
      {{"--html", "--output="}, "--output is empty"},
      {{"--html", "--output"}, "--output needs a value"},
      {{"--csv", "--sites", "s.csv"}, "--sites goes with --plan and --netbox-csv only"},
      {{"--netbox-csv", "--sites", "s.csv", "--group", "G"},
       "--sites and --group or --site go one at a time"},
      {{"--plan", "p.csv", "--sites=s.csv", "--sites=t.csv"}, "--sites given twice"},
      {{"--changes"}, "--changes needs a value"},
      {{"--changes", "../../etc"},
       "--changes '../../etc' is not a switch address such as 10.0.0.5"},
      {{"--changes=10.0.0.5/.."},
       "--changes '10.0.0.5/..' is not a switch address such as 10.0.0.5"},
      {{"--max-age", "0"}, "--max-age '0' is not a duration such as 36h or 2d"},
      {{"--max-age=2x"}, "--max-age '2x' is not a duration such as 36h or 2d"},
      {{"--max-age", "1d", "--max-age", "2d"}, "--max-age given twice"},
      {{"--max-age", "1d", "--csv"}, "--max-age goes with the table, --json or --html only"},
      {{"--changes", "10.0.0.5", "--max-age", "1d"},
       "--max-age goes with the table, --json or --html only"},
      {{"a", "b"}, "more than one DIR given: 'b'"},
      {{"--bogus"}, "unexpected argument '--bogus'"},
      {{"--json=yes"}, "unexpected argument '--json=yes'"},
      {{"--help", "x"}, "unexpected argument '--help'"},
      {{"x", "--version"}, "unexpected argument '--version'"},
      {{"-xy"}, "unexpected argument '-xy'"},
      {{"--c"}, "'--c' could be --changes, --csv, --conflicts"},
      {{"--c=10.0.0.5"}, "'--c=10.0.0.5' could be --changes, --csv, --conflicts"},
      {{""}, "DIR is empty"},

      {{"--plan"}, "--plan needs a value"},
      {{"--plan="}, "--plan needs a file"},
      {{"--plan", "a.csv", "--plan", "b.csv"}, "--plan given twice"},
      {{"--plan", "a.csv", "--csv"},
       "--changes, --csv, --history, --vlan, --listing, --conflicts, --plan, --netbox-csv and "
       "--html go one at a time"},
      {{"--netbox-csv", "--json"},
       "--json goes with the table, --history, --vlan, --listing, --conflicts or --plan"},
      {{"--plan", "a.csv", "--max-age", "1d"},
       "--max-age goes with the table, --json or --html only"},
      {{"--ignore", "1"}, "--ignore goes with --plan only"},
      {{"--plan", "a.csv", "--ignore", "1", "--ignore", "2"}, "--ignore given twice"},
      {{"--plan", "a.csv", "--ignore", "1,4095"},
       "--ignore '1,4095' is not a list of VLAN numbers and ranges such as 1,1002-1005"},
      {{"--plan", "a.csv", "--ignore="},
       "--ignore '' is not a list of VLAN numbers and ranges such as 1,1002-1005"},
      {{"--netbox-csv", "--csv"},
       "--changes, --csv, --history, --vlan, --listing, --conflicts, --plan, --netbox-csv and "
       "--html go one at a time"},
      {{"--netbox-csv", "--group", "A", "--site", "B"}, "--group and --site go one at a time"},
      {{"--netbox-csv", "--group="}, "--group needs a name"},
      {{"--site", "HQ"}, "--group and --site go with --netbox-csv only"},
      {{"--json", "--group", "A"}, "--group and --site go with --netbox-csv only"}};
  // The reason doubles as the failure label, because several lists share an exit status and only
  // the text tells them apart.
  for (const auto& [args, why] : cases) {
    const auto ran = RunStatus(args);
    EXPECT_EQ(ran.status, kStatusUsageExit) << why;
    EXPECT_EQ(ran.out, "") << why;
    // The whole text is compared, not searched, so a second complaint or a missing last newline
    // fails as well.
    EXPECT_EQ(ran.err, std::string("vlan-inventory-status: ") + why +
                           "\nTry 'vlan-inventory-status --help'.\n");
  }
}

// Covers the two informational options, then the ways an option and its value may be written:
// apart, joined with =, shortened, and before or after DIR.
TEST(StatusCommandTest, HelpAndVersionAndTheOptionForms) {
  // --he stands for --help because no other option begins with it; adding one that does would make
  // it ambiguous and break this case.
  for (const char* arg : {"--help", "--version", "--he"}) {
    const auto ran = RunStatus({arg});
    EXPECT_EQ(ran.status, 0);
    // rfind with position 0 can only match at the very start, so this is a starts-with check that
    // does not search the rest of the help text.
    EXPECT_EQ(ran.out.rfind("vlan-inventory-status 1.0.0: ", 0), 0U) << ran.out;
    EXPECT_EQ(ran.err, "");
  }
  const RecordsDir dir;
  // Both files carry the same time, so the last run and the last good record agree and age alone
  // decides the exit status below.
  dir.Write("10.0.0.5/last-run.json", testing::LastRunJson("10.0.0.5", "2026-12-18T12:00:00Z"));
  dir.Write("10.0.0.5/inventory.json",
            testing::InventoryJson("10.0.0.5", "2026-12-18T12:00:00Z", testing::TypicalVlans()));
  // 52 h old: stale at the default of 2d, not at 3d, in either form; a DIR
  // that looks like an option after "--".
  EXPECT_EQ(RunStatus({dir.path()}).status, 1);
  // 3d is 72 h, well over the record's 52 h, so the same folder that exited with 1 at 48 h now
  // exits with 0.
  EXPECT_EQ(RunStatus({"--max-age", "3d", dir.path()}).status, 0);
  EXPECT_EQ(RunStatus({dir.path(), "--max-age=3d"}).status, 0);
  // 2d5h is 53 h, one hour above the age, so this also shows that the units of a compound value
  // are summed: 2d alone would give 1.
  EXPECT_EQ(RunStatus({"--max-age=2d5h", "--", dir.path()}).status, 0);
  EXPECT_EQ(RunStatus({"--max=3d", dir.path()}).status, 0);
  // After -- the text -x is taken as DIR, so the complaint is about a folder that does not exist
  // and not about an unexpected argument.
  EXPECT_EQ(RunStatus({"--max-age=2d5h", "--", "-x"}).err,
            "vlan-inventory-status: cannot read the records: -x: No such file or directory\n");
}

// A link where a switch folder should be is never followed, and a folder's
// name with control bytes never reaches standard error raw, in every mode.
TEST(StatusCommandTest, LinksAndControlBytesInEveryMode) {
  // The one real switch is 4 h old and consistent, so a status of 1 further down cannot be blamed
  // on a stale record.
  const RecordsDir dir;
  dir.Write("10.0.0.5/last-run.json", testing::LastRunJson("10.0.0.5", "2026-12-20T12:00:00Z"));
  dir.Write("10.0.0.5/inventory.json",
            testing::InventoryJson("10.0.0.5", "2026-12-20T12:00:00Z", testing::TypicalVlans()));
  // The link's target holds a consistent record: only the link gives it away.
  dir.Write("elsewhere/10.0.0.6/last-run.json",
            testing::LastRunJson("10.0.0.6", "2026-12-20T12:00:00Z"));
  dir.Write("elsewhere/10.0.0.6/inventory.json",
            testing::InventoryJson("10.0.0.6", "2026-12-20T12:00:00Z", testing::TypicalVlans()));
  // The link's own name is a valid switch address, so a check of names alone would let it through;
  // the entry's type has to be looked at.
  std::filesystem::create_directory_symlink(dir.path() + "/elsewhere/10.0.0.6",
                                            dir.path() + "/10.0.0.6");
  // The name holds an escape byte and a bell, a sequence that many terminals obey as a request to
  // change the window title if it is printed raw.
  dir.Folder("x\x1b]0;pwned\x07");
  dir.Write("plan.csv", "vid,name\n1,HEARTH_GROVE\n");
  const std::string page = dir.path() + "/page.html";
  // A new mode belongs in this list, or nothing here checks it. --changes and --listing name the
  // link itself, so they meet it as the requested switch and not while walking the folder.
  const std::vector<std::vector<std::string>> modes = {{},
                                                       {"--json"},
                                                       {"--csv"},
                                                       {"--changes", "10.0.0.6"},
                                                       {"--history"},
                                                       {"--vlan", "10"},
                                                       {"--listing", "10.0.0.6"},
                                                       {"--conflicts"},
                                                       {"--plan", dir.path() + "/plan.csv"},
                                                       {"--netbox-csv"},
                                                       {"--html", "--output", page}};
  // The cast matters where char is signed: a UTF-8 byte such as 0xc3 would otherwise be negative,
  // compare below 0x20 and count as a control byte. Newline is the one control byte let through.
  const auto raw = [](const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
      return c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
    });
  };
  for (auto args : modes) {
    // Taken before DIR is appended; afterwards the plain table's list would no longer be empty and
    // its label would be the folder's path.
    const std::string mode = args.empty() ? "the table" : args.front();
    args.push_back(dir.path());
    const auto ran = RunStatus(args);
    // The page is written whatever its rows say; CSV keeps its CR LF.
    EXPECT_EQ(ran.status, mode == "--html" ? 0 : 1) << mode;
    EXPECT_FALSE(raw(ran.err)) << mode << ": " << ran.err;
    if (mode != "--csv" && mode != "--netbox-csv") {
      EXPECT_FALSE(raw(ran.out)) << mode << ": " << ran.out;
    }
    // Modes differ in the stream that carries the complaint, so both are searched together; for
    // --html the page file is searched instead.
    std::string shown = ran.out + ran.err;
    if (mode == "--html") shown = dir.Read("page.html");
    EXPECT_NE(shown.find(dir.path() + "/10.0.0.6: a symbolic link, not a switch folder"),
              std::string::npos)
        << mode << ": " << shown;
  }
  // The backslashes are doubled in the source, so the expected text holds the visible characters
  // \x1b and \x07 where the name has the raw bytes.
  EXPECT_NE(RunStatus({"--csv", dir.path()}).err.find("x\\x1b]0;pwned\\x07: not a switch address"),
            std::string::npos);
}

// The version has two digits in each part, so a line that includes it is measured at eight
// characters instead of the five of 1.0.0. LinesTooWide gives an empty text when no line is too
// wide.
TEST(StatusCommandTest, UsageFitsEightyColumns) {
  EXPECT_EQ(vinv::testing::LinesTooWide(StatusUsageText("10.20.30")), "");
}

}  // namespace
}  // namespace vinv::status
