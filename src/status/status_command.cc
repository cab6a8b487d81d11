/*
 * Turns a command line into one answer about the fleet's recorded VLANs and an exit status.
 * StatusMain calls RunMode, which has ParseArgs fill one Options from the kOptions table and then
 * hands it to the function for the chosen mode. That function reads records or journals under DIR,
 * appends its answer to *out and its complaints to *err, and returns the status. A Failure thrown
 * on the way is caught in RunMode or nearer its source and becomes a line on *err. StatusMain
 * collects those lines and escapes them before passing them on. The kOptions table also yields the
 * option lines of the usage text, so parsing and help stay in step.
 */
#include "status/status_command.h"

#include <getopt.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "fleet/visible_text.h"
#include "platform/atomic_file.h"
#include "platform/failure.h"
#include "platform/folder.h"
#include "record/record_file.h"
#include "record/record_format.h"
#include "record/record_json.h"
#include "status/csv_records.h"
#include "status/fleet_history.h"
#include "status/fleet_page.h"
#include "status/fleet_status.h"
#include "status/netbox_csv.h"
#include "status/page_folder.h"
#include "status/vlan_changes.h"
#include "status/vlan_csv.h"
#include "status/vlan_names.h"
#include "status/vlan_plan.h"

namespace vinv::status {

namespace {

constexpr std::string_view kProgram = "vlan-inventory-status";
// Every line of the usage fits a terminal this wide.
constexpr std::size_t kColumns = 80;

// One mode per run; kTable is what remains when no mode option is given, and no option selects it
// by name.
enum class Mode {
  kTable,
  kChanges,
  kCsv,
  kHistory,
  kVlan,
  kListing,
  kConflicts,
  kPlan,
  kNetboxCsv,
  kHtml
};

// What the arguments ask for, filled by the entries of kOptions and checked as a whole at the end
// of ParseArgs. The optionals keep "not given" apart from a value, which the checks for repeated
// and misplaced options rely on.
struct Options {
  Mode mode = Mode::kTable;
  // Needed beside mode so that SetMode can refuse a second mode option, even the same one again.
  bool mode_given = false;
  bool json = false;
  std::string dir{kDefaultDir};
  bool dir_given = false;
  // Left unset rather than filled with the default, so ParseArgs can refuse it in the wrong mode;
  // Table and Page put in kDefaultMaxAgeS.
  std::optional<std::int64_t> max_age_s;
  std::string address;  // --changes, --listing, --switch
  // since and at keep the WHEN as typed until the run's time is at hand; only is the address given
  // to --switch.
  std::optional<std::string> since, at, only;
  // 0 stands for not given, since --vlan accepts 1 to 4094 only.
  int vlan = 0;
  std::optional<std::string> output;      // --html
  std::optional<std::string> output_dir;  // --html
  std::optional<std::string> plan;
  std::optional<VlanSet> ignore;
  // An empty column means that neither --group nor --site was given.
  NetboxScope scope;
  std::optional<std::string> sites;  // --plan, --netbox-csv
  bool help = false;
};

// An option that takes one value, never empty (`if_empty` says what it
// needs), and only once.
std::string SetOnce(std::string_view name, std::string_view value, std::string_view if_empty,
                    std::optional<std::string>* to) {
  // As in the other setters, an empty answer means accepted, and anything else is the reason
  // ParseArgs returns. *to is written only on success.
  if (*to) return "--" + std::string(name) + " given twice";
  if (value.empty()) return "--" + std::string(name) + " " + std::string(if_empty);
  *to = value;
  return {};
}

// A WHEN of --since or --at: checked here, taken at the run's time later.
std::string SetWhen(std::string_view name, std::string_view value, std::optional<std::string>* to) {
  if (*to) return "--" + std::string(name) + " given twice";
  // The 0 stands in for the present: here only the form of the text matters, and the result is
  // dropped. The text itself is stored, because a duration can be turned into a time only once
  // now_s is known.
  if (!ParseWhen(value, 0)) {
    return "--" + std::string(name) + " '" + std::string(value) +
           "' is neither a duration such as 7d nor a UTC time such as 2026-12-01 or "
           "2026-12-01T10:00:00Z";
  }
  *to = value;
  return {};
}

// An option that names a folder under DIR takes only an address, so it can
// point nowhere else.
std::string SetAddress(std::string_view name, std::string_view value, std::string* to) {
  // The number is dropped and the text kept, since the text is also the name of the switch's
  // folder. There is no check for a repeat here; callers that need one do it themselves.
  if (!SwitchAddressNumber(value)) {
    return "--" + std::string(name) + " '" + std::string(value) +
           "' is not a switch address such as 10.0.0.5";
  }
  *to = value;
  return {};
}

// A wrong argument: the reason and where the usage is, in two lines as GNU
// tools answer, so the mail a timer sends holds no page of usage.
int Usage(std::string_view why, std::string* err) {
  *err += std::string(kProgram) + ": " + std::string(why) + "\nTry '" + std::string(kProgram) +
          " --help'.\n";
  return kStatusUsageExit;
}

std::string SetMode(Mode mode, Options* options) {
  // Tested before the mode is stored, so --csv --csv is refused just as --csv --html is.
  if (options->mode_given) {
    return "--changes, --csv, --history, --vlan, --listing, --conflicts, --plan, --netbox-csv "
           "and --html go one at a time";
  }
  options->mode = mode;
  options->mode_given = true;
  return {};
}

std::string Help(std::string_view /*value*/, Options* options) {
  // Only notes the wish; RunMode prints the text once ParseArgs has accepted the arguments.
  options->help = true;
  return {};
}

std::string SetScope(std::string_view column, std::string_view value, Options* options) {
  // Both options share one scope, so this refuses --site after --group and also either of them
  // twice.
  if (!options->scope.column.empty()) return "--group and --site go one at a time";
  if (value.empty()) return "--" + std::string(column) + " needs a name";
  // NetBox's names are UTF-8: another names nothing there, and the file
  // would be refused whole.
  bool utf8 = true;
  (void)NameForJson(value, &utf8);
  // NameForJson was called for the flag alone; its text is discarded, and the name is stored as
  // given.
  if (!utf8) return "--" + std::string(column) + " needs a name in UTF-8";
  options->scope = {std::string(column), std::string(value)};
  return {};
}

// One option of the command line: getopt_long's entry, the usage's line and
// what it does to the options (empty, or why its value makes no sense). An
// option is one entry here; the usage text and the man page follow the table
// (tests/packaging/man_options.sh holds the page to it).
struct OptionEntry {
  const char* name;   // without the leading "--"
  const char* value;  // the value's name in the usage; nullptr: it takes none
  const char* help;   // the usage's words for it, wrapped to fit
  // Gets an empty value when the option takes none. The lambdas in the table capture nothing, so
  // they convert to this plain pointer and the table can be constexpr.
  std::string (*apply)(std::string_view value, Options* options);
  // Enforced in ParseArgs, which compares the number of arguments with 1.
  bool alone = false;  // only as the one argument (--help, --version)
};

// An entry's position is its identity: ParseArgs derives getopt_long's return value from the index
// and turns it back into one. The order is also the order of the lines in the usage. Entries may
// be moved or inserted freely, as both uses follow the table.
constexpr OptionEntry kOptions[] = {
    {"max-age", "DURATION",
     "a switch is stale when its last good record is older or it has none "
     "(default 2d; units s, m, h, d, w, e.g. 36h or 1d12h)",
     [](std::string_view value, Options* options) -> std::string {
       // The repeat has to be caught before the next line overwrites the first value.
       if (options->max_age_s) return "--max-age given twice";
       options->max_age_s = ParseDuration(value);
       if (!options->max_age_s) {
         return "--max-age '" + std::string(value) + "' is not a duration such as 36h or 2d";
       }
       return {};
     }},
    {"json", nullptr,
     "the table, --history, --vlan, --listing, --conflicts or --plan as JSON, names exact",
     [](std::string_view, Options* options) -> std::string {
       if (options->json) return "--json given twice";
       options->json = true;
       return {};
     }},
    {"changes", "ADDRESS", "what changed between the switch's previous and last good record",
     [](std::string_view value, Options* options) -> std::string {
       // The address is checked before the mode, so with both wrong the message is about the
       // address.
       if (std::string why = SetAddress("changes", value, &options->address); !why.empty()) {
         return why;
       }
       return SetMode(Mode::kChanges, options);
     }},
    {"csv", nullptr, "the fleet's VLANs: vid,name,switches",
     [](std::string_view, Options* options) { return SetMode(Mode::kCsv, options); }},
    {"history", nullptr, "the fleet's changes from the journals, oldest first",
     [](std::string_view, Options* options) { return SetMode(Mode::kHistory, options); }},
    {"since", "WHEN",
     "--history from WHEN on: a duration back from now (7d) or a UTC time "
     "(2026-12-01 or 2026-12-01T10:00:00Z)",
     [](std::string_view value, Options* options) {
       return SetWhen("since", value, &options->since);
     }},
    {"switch", "ADDRESS", "--history of this switch only",
     [](std::string_view value, Options* options) -> std::string {
       if (options->only) return "--switch given twice";
       // Creates an empty string for SetAddress to fill. If the address is refused, the run ends
       // with the usage message, so the empty value is not used.
       options->only.emplace();
       return SetAddress("switch", value, &*options->only);
     }},
    {"vlan", "ID", "where VLAN ID is now on each switch that had it, and its last change",
     [](std::string_view value, Options* options) -> std::string {
       int id = 0;
       // Stops at the first character that is no digit, or once the number has passed 4094, which
       // keeps id far from overflowing however long the text is. With 99999, id is 9999 after four
       // digits, and the fifth resets it to 0.
       for (const char c : value) {
         if (c < '0' || c > '9' || id > 4094) {
           id = 0;
           break;
         }
         id = id * 10 + (c - '0');
       }
       // An empty value leaves id at 0, so the first test settles it and front() is not called on
       // an empty text. The upper test catches 4095, which ends before the loop can reject it; the
       // last one refuses a leading zero, as in 010.
       if (id < 1 || id > 4094 || value.front() == '0') {
         return "--vlan '" + std::string(value) + "' is not a VLAN number 1 to 4094";
       }
       options->vlan = id;
       return SetMode(Mode::kVlan, options);
     }},
    {"listing", "ADDRESS", "the switch's VLANs as recorded at --at (default: its last good record)",
     [](std::string_view value, Options* options) -> std::string {
       if (std::string why = SetAddress("listing", value, &options->address); !why.empty()) {
         return why;
       }
       return SetMode(Mode::kListing, options);
     }},
    {"at", "WHEN", "--listing at WHEN, as --since takes it",
     [](std::string_view value, Options* options) { return SetWhen("at", value, &options->at); }},
    {"conflicts", nullptr,
     "each VLAN number with more than one name across the last good records, the switches "
     "carrying each name",
     [](std::string_view, Options* options) { return SetMode(Mode::kConflicts, options); }},
    {"plan", "PLAN.csv",
     "the drift of each switch's last good record from a VLAN plan (CSV with vid "
     "and name columns; optional switches, site, group and status columns); with --json as "
     "JSON",
     [](std::string_view value, Options* options) {
       // The file name is stored before the mode is set, so whenever the mode is kPlan the plan's
       // path is present.
       std::string why = SetOnce("plan", value, "needs a file", &options->plan);
       return why.empty() ? SetMode(Mode::kPlan, options) : why;
     }},
    {"ignore", "LIST", "VLAN numbers and ranges --plan leaves out, e.g. 1,1002-1005",
     [](std::string_view value, Options* options) -> std::string {
       if (options->ignore) return "--ignore given twice";
       // ParseVlanList answers nullopt for a malformed list, which the next test turns into the
       // message.
       options->ignore = ParseVlanList(value);
       if (!options->ignore) {
         return "--ignore '" + std::string(value) +
                "' is not a list of VLAN numbers and ranges such as 1,1002-1005";
       }
       return {};
     }},
    {"netbox-csv", nullptr,
     "the fleet's VLANs for NetBox's bulk import: vid,name,status,description",
     [](std::string_view, Options* options) { return SetMode(Mode::kNetboxCsv, options); }},
    {"group", "NAME", "with --netbox-csv: a group column first, every VLAN in that VLAN group",
     [](std::string_view value, Options* options) { return SetScope("group", value, options); }},
    {"site", "NAME", "with --netbox-csv: a site column first, every VLAN at that site",
     [](std::string_view value, Options* options) { return SetScope("site", value, options); }},
    {"sites", "FILE",
     "with --plan or --netbox-csv: each switch's site and VLAN group, from NetBox's device "
     "export (Site, Primary IPv4) or address,site,group rows",
     [](std::string_view value, Options* options) {
       return SetOnce("sites", value, "needs a file", &options->sites);
     }},
    {"html", nullptr,
     "the fleet as one self-contained web page: the table, the week's changes, the "
     "conflicts and the VLANs by switch",
     [](std::string_view, Options* options) { return SetMode(Mode::kHtml, options); }},
    {"output", "FILE",
     "with --html: replace FILE with the page whole (a temporary file renamed over it), "
     "so a web server never serves half a page",
     [](std::string_view value, Options* options) {
       return SetOnce("output", value, "is empty", &options->output);
     }},
    {"output-dir", "OUTDIR",
     "with --html: the page as OUTDIR/index.html, each switch name a link to the switch's "
     "own page, OUTDIR/ADDRESS.html; each replaced whole, the pages of switches no longer in "
     "DIR removed",
     [](std::string_view value, Options* options) {
       return SetOnce("output-dir", value, "is empty", &options->output_dir);
     }},
    {"help", nullptr, "this text", Help, true},
    {"version", nullptr, "the same", Help, true},
};

// getopt_long's value for kOptions[i]: above every character, so no short
// option can stand for one.
constexpr int kFirstOptionValue = 0x100;

// The long options whose names start with `given` (after its "--", up to an
// '='), as "--a, --b".
std::string Candidates(std::string_view given) {
  // The caller must have checked that given starts with "--"; a shorter text could not lose two
  // characters.
  given.remove_prefix(2);
  // Without an '=' find gives npos, and substr then keeps the whole name.
  given = given.substr(0, given.find('='));
  std::string names;
  for (const OptionEntry& entry : kOptions) {
    if (!std::string_view(entry.name).starts_with(given)) continue;
    // For "--s" this gives "--since, --switch, --site, --sites", in the table's order. A comma
    // therefore appears only when more than one name matches, which is how ParseArgs detects an
    // ambiguous option.
    names += std::string(names.empty() ? "" : ", ") + "--" + entry.name;
  }
  return names;
}

// Empty when the arguments make sense; else why not. getopt_long in order
// ("-" first): a DIR comes back as 1 where it stands, and everything after
// "--" is left for the loop after it. Its own messages are off (":", opterr):
// the reason is told in this program's words.
std::string ParseArgs(std::span<const char* const> args, Options* options) {
  // getopt_long takes the program's name at index 0 and pointers to non-const characters, so the
  // arguments are copied into strings this function owns.
  std::vector<std::string> storage{std::string(kProgram)};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  // These pointers lead into storage, which must not grow or be changed from here on: moving a
  // short string also moves its characters.
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<option> longs;
  longs.reserve(std::size(kOptions) + 1);
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    const int has_arg = kOptions[i].value ? required_argument : no_argument;
    // --json is the second entry, so its value is 0x100 + 1 = 257; the loop below subtracts 0x100
    // to reach the entry again.
    longs.push_back({kOptions[i].name, has_arg, nullptr, kFirstOptionValue + static_cast<int>(i)});
  }
  // getopt_long finds the end of the list by this all-zero entry.
  longs.push_back({nullptr, 0, nullptr, 0});

  // Used both for a DIR among the options and for one after "--", so the limit of one DIR holds
  // across the two.
  const auto take_dir = [options](std::string_view dir) -> std::string {
    if (options->dir_given) return "more than one DIR given: '" + std::string(dir) + "'";
    if (dir.empty()) return "DIR is empty";
    options->dir = dir;
    options->dir_given = true;
    return {};
  };
  const int argc = static_cast<int>(storage.size());
  optind = 0;  // a fresh scan: glibc starts over at 0
  opterr = 0;
  for (;;) {
    // Noted before the call, because getopt_long moves optind past what it reads. On the first
    // round optind is still 0 while the argument read is argv[1].
    const int at = optind == 0 ? 1 : optind;  // the argument this call reads
    const int got = getopt_long(argc, argv.data(), "-:", longs.data(), nullptr);
    // Comes at the end of the arguments or at "--"; in the second case optind points just after
    // it.
    if (got == -1) break;
    std::string why;
    if (got == 1) {
      why = take_dir(optarg);
    } else if (got == ':') {
      // For a long option without its value, getopt_long leaves the option's own value in optopt,
      // which leads back to the entry.
      why = std::string("--") + kOptions[optopt - kFirstOptionValue].name + " needs a value";
    } else if (got == '?') {
      const std::string_view given = argv[at];
      // An unknown or ambiguous long option leaves optopt at 0, while --json=1, a value where none
      // is taken, leaves that option's value there. The candidates then tell the first two apart:
      // "--c" could be --changes, --csv or --conflicts, but "--bogus" matches none.
      const bool ambiguous = optopt == 0 && given.starts_with("--") &&
                             Candidates(given).find(',') != std::string::npos;
      why = ambiguous ? "'" + std::string(given) + "' could be " + Candidates(given)
                      : "unexpected argument '" + std::string(given) + "'";
    } else {
      const OptionEntry& entry = kOptions[got - kFirstOptionValue];
      // For an option that must stand alone, any companion is refused, whether before or after it:
      // --json --help complains about --help. optarg is null for an option without a value, and a
      // string_view must not be made from null.
      why = entry.alone && args.size() != 1 ? "unexpected argument '" + std::string(argv[at]) + "'"
                                            : entry.apply(optarg ? optarg : "", options);
    }
    // The first complaint ends the scan, so one run reports one mistake.
    if (!why.empty()) return why;
  }
  // Only what follows "--" is left here, since other operands came back as 1 above. This is how a
  // DIR starting with a dash can be given.
  for (int i = optind; i < argc; ++i) {
    if (std::string why = take_dir(argv[i]); !why.empty()) return why;
  }
  // The combinations are checked after the whole line is read, so the order of the options does
  // not matter: --max-age 2d --html and --html --max-age 2d are both accepted.
  if (options->max_age_s && options->mode != Mode::kTable && options->mode != Mode::kHtml) {
    return "--max-age goes with the table, --json or --html only";
  }
  if (options->json && (options->mode == Mode::kChanges || options->mode == Mode::kCsv ||
                        options->mode == Mode::kNetboxCsv || options->mode == Mode::kHtml)) {
    return "--json goes with the table, --history, --vlan, --listing, --conflicts or --plan";
  }
  if (options->output && options->mode != Mode::kHtml) return "--output goes with --html only";
  if (options->output_dir && options->mode != Mode::kHtml) {
    return "--output-dir goes with --html only";
  }
  // One names a single file and the other a folder of pages, and Page serves just one of them.
  if (options->output && options->output_dir) return "--output and --output-dir go one at a time";
  if ((options->since || options->only) && options->mode != Mode::kHistory) {
    return "--since and --switch go with --history only";
  }
  if (options->at && options->mode != Mode::kListing) return "--at goes with --listing only";
  if (options->ignore && options->mode != Mode::kPlan) return "--ignore goes with --plan only";
  if (!options->scope.column.empty() && options->mode != Mode::kNetboxCsv) {
    return "--group and --site go with --netbox-csv only";
  }
  if (options->sites && options->mode != Mode::kPlan && options->mode != Mode::kNetboxCsv) {
    return "--sites goes with --plan and --netbox-csv only";
  }
  // Both say which site or group the import's VLANs get, one per switch and the other for all, so
  // NetboxImport never has to choose between them.
  if (options->sites && !options->scope.column.empty()) {
    return "--sites and --group or --site go one at a time";
  }
  return {};
}

// `text` as lines of at most `width` columns after `indent` blanks, the first
// line's blanks already written (`used` columns of it taken).
std::string Wrapped(std::string_view text, std::size_t indent, std::size_t used,
                    std::size_t width) {
  std::string out;
  std::size_t column = used;
  // True while the current line has no word yet. A word is then placed without a blank and without
  // a wrap, so one wider than the line gets a line of its own instead of wrapping forever.
  bool line_start = true;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view word = text.substr(0, end);
    // The blank after the word goes too; min keeps the last word, which has none, from cutting
    // past the end.
    text.remove_prefix(std::min(end + 1, text.size()));
    // The 1 is the blank before the word. At column 75 of 80 a word of 4 still fits, 75 + 1 + 4 =
    // 80, while one of 5 moves to the next line.
    if (!line_start && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      line_start = true;
    }
    if (!line_start) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_start = false;
  }
  return out + "\n";
}

// The table's lines: "  --name VALUE", the words after the widest of them.
std::string OptionLines() {
  const auto tag = [](const OptionEntry& entry) {
    return std::string("--") + entry.name + (entry.value ? std::string(" ") + entry.value : "");
  };
  std::size_t widest = 0;
  for (const OptionEntry& entry : kOptions) widest = std::max(widest, tag(entry).size());
  // Two blanks before the tag and two after the widest one. The widest now is "--output-dir
  // OUTDIR" with 19 characters, so the words start after 23 columns.
  const std::size_t indent = 2 + widest + 2;
  std::string text;
  for (const OptionEntry& entry : kOptions) {
    const std::string head = "  " + tag(entry);
    // The head is at least two shorter than indent, so this unsigned subtraction cannot wrap
    // around. "  --json" has 8 characters and gets 15 blanks.
    text += head + std::string(indent - head.size(), ' ') +
            Wrapped(entry.help, indent, indent, kColumns);
  }
  return text;
}

// The page to standard output, or in place of FILE whole: a web server
// serving FILE meanwhile serves the old page or the new, never a part. The
// page is written whatever the fleet's state, so the exit status says only
// whether it was.
int Page(const Options& options, std::int64_t now_s, std::string* out) {
  const std::int64_t max_age_s = options.max_age_s.value_or(kDefaultMaxAgeS);
  if (options.output_dir) {
    // The pages go to the folder only; *out stays empty.
    WritePageFolder(options.dir, now_s, max_age_s, *options.output_dir);
    return 0;
  }
  // The page is complete before the target is opened, so a Failure while building it leaves the
  // old file in place.
  const std::string page = FleetPageOf(options.dir, now_s, max_age_s);
  if (!options.output) {
    *out += page;
    return 0;
  }
  constexpr std::string_view kKind = "cannot write the page";
  const std::string& path = *options.output;
  const std::size_t slash = path.rfind('/');
  // Splits the path for a replacement inside one folder: page.html gives "." and page.html,
  // /page.html gives "/" and page.html, www/a/page.html gives www/a and page.html.
  const std::string folder_path = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in a slash, such as www/, leaves an empty name. It is refused before any folder
  // is opened.
  if (name.empty() || name == "." || name == "..") {
    throw Failure(std::string(kKind), path + ": not a file name");
  }
  const Folder folder = OpenFolder(folder_path, std::string(kKind));
  // Readable by the web server's user; the folder's other files stay as
  // they are.
  ReplaceFile(folder, name, page, 0644, std::string(kKind), TempName::kOwn);
  return 0;
}

int Table(const Options& options, std::int64_t now_s, std::string* out) {
  const FleetStatus fleet =
      ReadFleet(options.dir, now_s, options.max_age_s.value_or(kDefaultMaxAgeS));
  *out += options.json ? FleetJson(fleet) : FleetText(fleet);
  // The status comes from the fleet's state, not from the output form, so it is the same with and
  // without --json.
  return fleet.ExitStatus();
}

// The switch's VLANs in one of its records; nullopt with the reason in *err.
std::optional<std::vector<RecordVlan>> ReadVlans(const std::string& dir, const std::string& name,
                                                 std::string_view file, bool* absent,
                                                 std::string* err) {
  // There are three outcomes: the VLANs; nothing with *absent set, which the caller words as it
  // sees fit; or nothing with the problem already written to *err.
  std::string problem;
  std::optional<std::vector<RecordVlan>> vlans;
  // No folder and no problem means that the folder is not there; no folder with a problem means
  // that it could not be used.
  const std::optional<Folder> folder = OpenRecordFolder(dir + "/" + name, &problem);
  *absent = !folder && problem.empty();
  if (folder) {
    const RecordFileText text = ReadRecordFile(*folder, std::string(file));
    *absent = text.state == RecordFileText::State::kAbsent;
    problem = text.problem;
    if (text.state == RecordFileText::State::kRead) {
      // The parser puts its reason in problem, so a record that was read but makes no sense is
      // reported below like an unreadable file.
      if (auto record =
              ReadInventoryRecord(text.text, name, file, vinv::VlanNames::kKeep, &problem)) {
        vlans = std::move(record->vlans);
      }
    }
  }
  if (!problem.empty()) {
    *err += std::string(kProgram) + ": " + name + ": " + problem + "\n";
  }
  return vlans;
}

int Changes(const Options& options, std::string* out, std::string* err) {
  bool absent = false;
  // inventory.json is the last good record and previous.json the one before it. The newer is read
  // first, as without it there is nothing to compare.
  const auto after = ReadVlans(options.dir, options.address, "inventory.json", &absent, err);
  if (absent) {
    *err += std::string(kProgram) + ": no good record of " + options.address + " in " +
            options.dir + "\n";
  }
  // Covers both an absent and an unreadable record; the reason is on *err by now.
  if (!after) return 1;
  const auto before = ReadVlans(options.dir, options.address, "previous.json", &absent, err);
  if (absent) {
    *err += std::string(kProgram) + ": " + options.address +
            " has one good record only (no previous.json): nothing to compare\n";
    // A switch with a single record is a normal state, so this is no failure, unlike a
    // previous.json that cannot be read.
    return 0;
  }
  if (!before) return 1;
  *out += VlanChangesText(*before, *after);
  return 0;
}

// Leaves out what it cannot use and still writes the rest; the status of 1 tells the caller that
// the list is not whole.
int Csv(const Options& options, std::string* out, std::string* err) {
  VlanCsv csv;
  int status = 0;
  for (const auto& folder : ListSwitchFolders(options.dir)) {
    if (!folder.address) {
      *err += std::string(kProgram) + ": " + folder.name + ": not a switch address, left out\n";
      status = 1;
      continue;
    }
    bool absent = false;
    const auto vlans = ReadVlans(options.dir, folder.name, "inventory.json", &absent, err);
    if (vlans) {
      csv.Add(*folder.address, folder.name, *vlans);
    } else if (!absent) {
      // A folder with no good record adds no VLANs and leaves the status alone; only a record that
      // is there and cannot be used counts.
      status = 1;
    }
  }
  *out += csv.Text();
  return status;
}

// What could not be read goes to standard error, named, one line each; the
// notes (a torn line left out) too. 1 when anything could not be read.
int Told(const std::vector<std::string>& problems, const std::vector<std::string>& notes,
         std::string* err) {
  for (const auto& line : problems) {
    *err += std::string(kProgram) + ": " + line + "\n";
  }
  for (const auto& line : notes) *err += std::string(kProgram) + ": " + line + "\n";
  // Notes are printed but do not count, so a run with notes alone still ends with 0.
  return problems.empty() ? 0 : 1;
}

// --history's questions that can only answer nothing are mistakes: a time
// still to come, a switch with no folder in DIR. Said, exit 2, as a wrong
// argument is.
int History(const Options& options, std::int64_t now_s, std::string* out, std::string* err) {
  JournalFilter filter;
  if (options.since) {
    // SetWhen has already accepted the text, so this should give a time; now a duration is counted
    // back from the real now_s.
    if (const auto from = ParseWhen(*options.since, now_s)) filter.from = *from;
    // A time equal to now is accepted; only a later one is refused.
    if (filter.from > now_s) {
      *err += std::string(kProgram) + ": --since '" + *options.since + "' is still to come (now " +
              TimestampText(now_s) + ")\n";
      return kStatusUsageExit;
    }
  }
  const FleetJournals fleet = ReadFleetJournals(options.dir, options.only.value_or(""), filter);
  // An empty result has two possible reasons, and the folder is opened again to tell them apart.
  // If it is missing, the address is a mistake; if it exists, an empty history is a true answer
  // and the status is 0.
  if (options.only && fleet.switches.empty() && fleet.problems.empty()) {
    std::string problem;
    if (!OpenRecordFolder(options.dir + "/" + *options.only, &problem) && problem.empty()) {
      *err += std::string(kProgram) + ": --switch " + *options.only +
              ": no folder of that switch in " + options.dir + "\n";
      return kStatusUsageExit;
    }
  }
  // This is the two-argument overload, not a recursion; it gets the same start time as the reading
  // did.
  const auto lines = History(fleet, filter.from);
  *out += options.json ? HistoryJson(lines) : HistoryText(lines);
  return Told(fleet.problems, fleet.notes, err);
}

int Vlan(const Options& options, std::string* out, std::string* err) {
  JournalFilter filter;
  // Only the number narrows the reading. The time is left at the filter's default, as --since is
  // refused in this mode.
  filter.vlan = options.vlan;
  const FleetJournals fleet = ReadFleetJournals(options.dir, "", filter);
  const auto story = VlanStory(fleet, options.vlan);
  *out += options.json ? VlanStoryJson(options.vlan, story) : VlanStoryText(options.vlan, story);
  return Told(fleet.problems, fleet.notes, err);
}

int Listing(const Options& options, std::int64_t now_s, std::string* out, std::string* err) {
  // The empty filter sets neither a time nor a VLAN number, and the address limits the reading to
  // one switch.
  const FleetJournals fleet = ReadFleetJournals(options.dir, options.address, {});
  const int status = Told(fleet.problems, fleet.notes, err);
  if (fleet.switches.empty()) {
    // The extra line is written only when Told had nothing to say, so the status of 1 does not go
    // unexplained.
    if (fleet.problems.empty()) {
      *err += std::string(kProgram) + ": no journal of " + options.address + " in " + options.dir +
              "\n";
    }
    return 1;
  }
  // Stays empty without --at, which asks for the last good record.
  std::optional<std::int64_t> at;
  if (options.at) at = ParseWhen(*options.at, now_s);
  std::string problem;
  std::vector<NotSeen> not_seen;
  // One address was asked for and the list is known not to be empty, so the first switch is the
  // one wanted.
  const auto listing = ListingAt(fleet.switches.front(), at, &problem, &not_seen);
  if (!listing) {
    *err += std::string(kProgram) + ": " + problem + "\n";
    return 1;
  }
  *out += options.json ? ListingJson(*listing, not_seen) : ListingText(*listing, not_seen);
  // A listing can be printed and the status still be 1, when Told named a problem in the journal.
  return status;
}

int Conflicts(const Options& options, std::string* out, std::string* err) {
  std::vector<std::string> problems;
  const auto conflicts = NameConflicts(FleetVlanNames(ReadLastGoodVlans(options.dir, &problems)));
  *out += options.json ? ConflictsJson(conflicts) : ConflictsText(conflicts);
  // Told stands first so that it runs, and prints, whether or not there are conflicts. 0 needs
  // both no problem and no conflict.
  return Told(problems, {}, err) == 0 && conflicts.empty() ? 0 : 1;
}

// Every switch's last good VLANs; the records that cannot be read are named
// on standard error.
std::vector<SwitchVlans> ReadFleetVlans(const Options& options, std::vector<std::string>* problems,
                                        std::string* err) {
  // The problems are printed here and also left in *problems, since the callers still need them
  // for the exit status and the plan's report.
  std::vector<SwitchVlans> fleet = ReadLastGoodVlans(options.dir, problems);
  for (const auto& problem : *problems) {
    *err += std::string(kProgram) + ": " + VisibleText(problem, Shown::kUtf8) + "\n";
  }
  return fleet;
}

// The --sites map; nullopt without one. Throws Failure naming the file.
std::optional<SiteMap> ReadSites(const Options& options) {
  if (!options.sites) return std::nullopt;
  const std::string text = ReadCsvFile(*options.sites, "unusable site map");
  try {
    return SiteMap::Parse(text);
  } catch (const Failure& f) {
    throw Failure(f.kind(), *options.sites + ": " + f.message());
  }
}

int Plan(const Options& options, std::string* out, std::string* err) {
  const std::string path = options.plan.value_or(std::string());
  std::optional<VlanPlan> plan;
  std::optional<SiteMap> map;
  // Both input files are read before any switch's record, so an unusable one ends the run with the
  // usage status and nothing on *out.
  try {
    const std::string text = ReadPlanFile(path);
    try {
      plan = VlanPlan::Parse(text);
    } catch (const Failure& f) {
      // Thrown again with the plan's path, then caught by the outer handler, which prints it as a
      // single line.
      throw Failure(f.kind(), path + ": " + f.message());
    }
    map = ReadSites(options);
  } catch (const Failure& f) {
    *err += FailureLine(kProgram, f.kind(), VisibleText(f.message(), Shown::kUtf8));
    return kStatusUsageExit;
  }
  // Points into map, which must stay in place while sites is used; nullptr means that --sites was
  // not given.
  const SiteMap* sites = map ? &*map : nullptr;
  std::vector<std::string> problems;
  std::vector<SwitchDrift> drift;
  const VlanSet ignore = options.ignore.value_or(VlanSet());
  for (const auto& sw : ReadFleetVlans(options, &problems, err)) {
    // The reader lists switch folders only, each named by its address.
    const auto address = SwitchAddressNumber(sw.switch_name);
    if (!address) continue;
    std::optional<SiteScope> scope;
    // The scope stays empty both without a map and for a switch the map does not name.
    if (const SiteScope* own = sites ? sites->For(*address) : nullptr) scope = *own;
    // A switch without differences is added too, so the report covers the fleet and the status has
    // to look at the differences themselves.
    drift.push_back({sw.switch_name, PlanDrift(*plan, *address, sw.vlans, ignore, sites), scope});
  }
  const PlanContext context{&*plan, sites != nullptr};
  *out += options.json ? DriftJson(path, drift, problems, context)
                       : DriftText(drift, problems.size(), context);
  const bool drifts = std::any_of(drift.begin(), drift.end(),
                                  [](const SwitchDrift& sw) { return !sw.differences.empty(); });
  // An unreadable record gives 1 even when no switch drifts, since its drift is unknown.
  return drifts || !problems.empty() ? 1 : 0;
}

// The rows changed to suit NetBox are told on standard error; they are no
// failure.
int NetboxImport(const Options& options, std::string* out, std::string* err) {
  std::optional<SiteMap> map;
  try {
    map = ReadSites(options);
  } catch (const Failure& f) {
    *err += FailureLine(kProgram, f.kind(), VisibleText(f.message(), Shown::kUtf8));
    return kStatusUsageExit;
  }
  // Filled by ReadFleetVlans, which has also printed them by the time it returns.
  std::vector<std::string> problems;
  const std::vector<SwitchVlans> fleet = ReadFleetVlans(options, &problems, err);
  std::vector<std::string> notes;
  *out += map ? NetboxCsvBySite(NetboxParts(fleet, *map, &notes), &notes)
              : NetboxCsv(FleetVlanNames(fleet), fleet.size(), options.scope, &notes);
  // The problems are already on *err, so an empty list is passed for them and only the notes are
  // printed; the result is dropped for the same reason.
  Told({}, notes, err);
  return problems.empty() ? 0 : 1;
}

}  // namespace

// Adds up pairs of digits and unit, in any order and with repeats: 1d12h is 86400 + 12 * 3600 =
// 129600 seconds, and 1h1h is 7200. Answers nullopt for an empty text, a part without number or
// unit, an unknown unit, a total of zero or one above the limit.
std::optional<std::int64_t> ParseDuration(std::string_view text) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
  std::int64_t total = 0;
  std::size_t pos = 0;
  if (text.empty()) return std::nullopt;
  while (pos < text.size()) {
    std::int64_t number = 0;
    const std::size_t from = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      number = number * 10 + (text[pos] - '0');
      // Checked after each digit, so number stays below 2^31 and the next multiplication by ten
      // cannot overflow 64 bits.
      if (number > kLimit) return std::nullopt;
      ++pos;
    }
    // The first test catches a unit without digits, as in "d", the second digits without a unit,
    // as in "36"; it also keeps the switch from reading past the end.
    if (pos == from || pos == text.size()) return std::nullopt;
    std::int64_t unit = 0;
    switch (text[pos]) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 86400;
        break;
      case 'w':
        unit = 7 * 86400;
        break;
      default:
        return std::nullopt;
    }
    ++pos;
    // number is at most 2^31 - 1 and a week has 604800 seconds, so the product is about 1.3e15 at
    // most and fits before the limit is applied.
    total += number * unit;
    if (total > kLimit) return std::nullopt;
  }
  // Texts such as 0d are well formed but refused.
  if (total == 0) return std::nullopt;
  return total;
}

std::string StatusUsageText(std::string_view version) {
  std::string text(kProgram);
  text += " ";
  text += version;
  text +=
      ": the fleet's state from vlan-inventory's records\n"
      "\n"
      "Usage: vlan-inventory-status [OPTION]... [DIR]\n"
      "\n"
      "DIR is the folder the runs save to (default /var/lib/vlan-inventory); it is\n"
      "only read (but for the pages --output and --output-dir may put there). The\n"
      "table has one row per switch and a summary line.\n"
      "\n";
  // These lines follow kOptions by themselves. The prose around them does not: a new mode has to
  // be added there by hand, and to the message in SetMode.
  text += OptionLines();
  text +=
      "\n"
      "--changes, --csv, --history, --vlan, --listing, --conflicts, --plan,\n"
      "--netbox-csv and --html go one at a time; --json goes with the table, the\n"
      "journal's questions and --plan; --max-age with the table and --html; --output\n"
      "or --output-dir with --html; --ignore with --plan; --group and --site with\n"
      "--netbox-csv; --sites with --plan and --netbox-csv; --help and --version go\n"
      "alone.\n"
      "\n"
      "Exit status: 0 when every switch's last run was whole and none is stale or cut\n"
      "short (--changes, --csv, --netbox-csv, --history, --vlan, --listing: when every\n"
      "record and journal could be read; --conflicts: when there is none; --plan: when\n"
      "no switch drifts and every record could be read; --html: when the page was\n"
      "written), 1 otherwise, 2 for a wrong argument or an unusable plan or site map.\n";
  return text;
}

namespace {

int RunMode(std::span<const char* const> args, std::string_view version, std::int64_t now_s,
            std::string* out, std::string* err) {
  Options options;
  // Wrong arguments end the run here, before anything under DIR is read.
  if (const std::string why = ParseArgs(args, &options); !why.empty()) {
    return Usage(why, err);
  }
  if (options.help) {
    *out += StatusUsageText(version);
    return 0;
  }
  // Failures that a mode does not handle itself end up here, become one line and give the status
  // 1.
  try {
    // Each mode returns from its case, and there is no default, so a compiler can warn when a new
    // Mode has none.
    switch (options.mode) {
      case Mode::kTable:
        return Table(options, now_s, out);
      case Mode::kChanges:
        return Changes(options, out, err);
      case Mode::kCsv:
        return Csv(options, out, err);
      case Mode::kHistory:
        return History(options, now_s, out, err);
      case Mode::kVlan:
        return Vlan(options, out, err);
      case Mode::kListing:
        return Listing(options, now_s, out, err);
      case Mode::kConflicts:
        return Conflicts(options, out, err);
      case Mode::kPlan:
        return Plan(options, out, err);
      case Mode::kNetboxCsv:
        return NetboxImport(options, out, err);
      case Mode::kHtml:
        return Page(options, now_s, out);
    }
  } catch (const Failure& f) {
    *err += FailureLine(kProgram, f.kind(), f.message());
  }
  // Reached after a Failure was caught.
  return 1;
}

}  // namespace

// Standard error is for a person, in every mode: what its lines quote (a
// folder's name, a record's text) shows its control bytes escaped, here once.
int StatusMain(std::span<const char* const> args, std::string_view version, std::int64_t now_s,
               std::string* out, std::string* err) {
  // RunMode writes into this buffer rather than to *err, so no mode's messages can miss the
  // escaping below.
  std::string lines;
  const int status = RunMode(args, version, now_s, out, &lines);
  std::string_view rest = lines;
  // The text is cut at its line ends and each piece is passed on without them, so that the
  // newlines between messages stay newlines and are not treated as part of the quoted text.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    *err += VisibleText(rest.substr(0, end), Shown::kUtf8);
    // A last piece without a newline has just been written whole; none is added to it.
    if (end == std::string_view::npos) break;
    *err += '\n';
    rest.remove_prefix(end + 1);
  }
  return status;
}

}  // namespace vinv::status
