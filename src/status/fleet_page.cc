/*
 * Turns an already gathered PageInput into one self-contained HTML page, returned as a string with
 * its style and script inline. FleetPage drives it: PageStart opens the document through the body
 * tag, the section helpers append to one shared string in page order, and PageEnd closes what
 * PageStart opened. Two ways of appending keep markup and data apart: Append copies its text as it
 * is, while AppendText sends it through HtmlText, which escapes markup characters and makes odd
 * bytes visible. Each section helper opens and closes its own section element, also on its early
 * returns, so the sections stay independent of each other.
 */
#include "status/fleet_page.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "record/record_format.h"

namespace vinv::status {

namespace {

// The page's one script: a filter box over each table. The page says the
// same without it. Its hash below is what the page's policy lets run; the
// browser test fails when the two part.
constexpr std::string_view kScript =
    "for(const t of document.querySelectorAll('table.filter')){"
    "const f=document.createElement('input');f.type='search';f.className='filter';"
    "f.placeholder='Filter rows';f.setAttribute('aria-label','Filter the rows below');"
    "t.before(f);f.addEventListener('input',()=>{const q=f.value.toLowerCase();"
    "for(const r of t.tBodies[0].rows)r.hidden=q!==''&&!r.textContent.toLowerCase().includes(q);"
    "});}";
// The hash covers the exact bytes of the script, so changing even one space in it calls for a new
// hash here; with a mismatch the browser refuses to run the script and the tables stay unfiltered.
constexpr std::string_view kScriptHash = "sha256-Rv4OW1NUAA9ZTlFV1WsRh3iN4BonAVpdAyhocKzZNuo=";

// The row classes here must match the words RowClass returns, and the cell classes those set by
// the table helpers. In the rule for differing cells, the first space after 2260 ends the CSS
// escape and the second is shown, so a differing name carries a sign as well as a colour.
constexpr std::string_view kStyle =
    "body{font:14px/1.4 system-ui,sans-serif;margin:1em 2em;color:#111;background:#fff}"
    "h1{font-size:1.5em;margin:.2em 0}h2{font-size:1.2em;margin:1.4em 0 .4em}"
    ".summary{font-size:1.15em;font-weight:600}.made{color:#555}"
    "table{border-collapse:collapse;margin:.3em 0}"
    "th,td{border:1px solid #ccc;padding:.2em .5em;text-align:left;vertical-align:top}"
    "th{background:#eee;position:sticky;top:0}"
    "td.num{text-align:right;font-variant-numeric:tabular-nums}"
    "#fleet-table td:not(:last-child),#changes-table td{white-space:nowrap}"
    "tr.failed td{background:#fde4e4}tr.stale td{background:#fff3cd}"
    "tr.cut-short td{background:#fff8e1}"
    "tr.failed td.state,tr.stale td.state,tr.cut-short td.state{font-weight:700}"
    "tr.failed td.state{color:#a00000}tr.stale td.state{color:#7a5200}"
    "tr.cut-short td.state{color:#7a4a00}tr.ok td.state{color:#0a6b1f}"
    "tr.failed td:first-child{border-left:6px solid #c00000}"
    "tr.stale td:first-child{border-left:6px solid #d49a00}"
    "tr.cut-short td:first-child{border-left:6px solid #e0a040}"
    "tr.ok td:first-child{border-left:6px solid #2a9d3f}"
    ".esc{color:#a00000;background:#f4f4f4;font-family:monospace}"
    "input.filter{margin:.3em 0;padding:.2em .4em;min-width:20em}"
    ".look a{margin-right:.6em}"
    "td.differs{background:#ffe0b3;font-weight:600}td.differs::before{content:'\\2260  '}"
    ".matrix th[scope=row],.matrix td{white-space:nowrap}"
    "figure.chart{margin:.3em 0}figure.chart svg{max-width:100%;height:auto}"
    "figcaption{color:#555}table.chart-numbers{font-size:.85em}"
    "nav a{margin-right:1em}"
    "td.not-seen{font-style:italic;color:#7a4a00}"
    "ul.names{margin:0;padding-left:1.2em}";

// Raw append: the text goes in unescaped, so it must be fixed markup or text that has already been
// through HtmlText.
void Append(std::string* out, std::string_view text) { out->append(text); }

// A byte or a code point shown as the marked escape the tables use.
void AppendEscape(std::string* out, const char* form, unsigned value) {
  // The longest form used is a backslash, the letter u and four hex digits, six characters and the
  // terminator, so 16 bytes leave room. A longer form would be cut by snprintf, not overflow.
  char buf[16];
  std::snprintf(buf, sizeof buf, form, value);
  *out += "<span class=\"esc\">";
  *out += buf;
  *out += "</span>";
}

// The length of the well-formed UTF-8 sequence at text[at] and its code
// point, or 0 when the bytes there are none (overlong forms, surrogates and
// code points past U+10FFFF included).
std::size_t Utf8At(std::string_view text, std::size_t at, std::uint32_t* code) {
  // The cast matters where char is signed: without it a byte such as 0xe2 would come out negative
  // and fail the range tests below. The caller must pass an index inside the text, since the lead
  // byte is read before any length check.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  std::uint32_t value = 0;
  // The smallest code point that needs this many bytes; a smaller decoded value means an overlong
  // form.
  std::uint32_t least = 0;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  // Leads 0xc0 and 0xc1 could start only overlong forms of ASCII, so the range begins at 0xc2. A
  // stray continuation byte, 0x80 to 0xbf, matches no range and ends in the return of 0.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, value = lead & 0x1fU, least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, value = lead & 0x0fU, least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, value = lead & 0x07U, least = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; this check also keeps the loop below
  // from reading past the end.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0U) != 0x80) return 0;
    // Each continuation byte adds six bits. For e2 82 ac the value goes from 2 to 130 to 8364,
    // which is U+20AC.
    value = (value << 6) | (byte(at + i) & 0x3fU);
  }
  // The lead byte alone can't rule these out: e0 80 80 decodes to 0, below 0x800; ed a0 80 gives
  // the surrogate 0xd800; f4 90 80 80 gives 0x110000, past the last code point.
  if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  *code = value;
  return length;
}

// Code points that show nothing or turn the text around them: the
// bidirectional marks, embeddings, overrides and isolates, and the byte
// order mark.
bool Unseen(std::uint32_t code) {
  // All of these fit in four hex digits, which the four-digit escape in HtmlText counts on.
  return (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) ||
         code == 0x200e || code == 0x200f || code == 0xfeff;
}

void AppendText(std::string* out, std::string_view bytes) { *out += HtmlText(bytes); }

// The attributes are written raw right after the tag name, so they must be trusted markup that
// begins with a space; the cell's bytes are escaped.
void AppendCell(std::string* out, std::string_view bytes, std::string_view attributes = {}) {
  *out += "<td";
  *out += attributes;
  *out += '>';
  AppendText(out, bytes);
  *out += "</td>";
}

// The row's class: its state as one word for the style.
std::string_view RowClass(const SwitchStatus& sw) {
  // The order decides which state wins when several are set: a switch both failed and stale is
  // styled as failed. The "ok" rows are exactly those that the list above the table leaves out.
  if (sw.failed) return "failed";
  if (sw.stale) return "stale";
  if (sw.cut_short) return "cut-short";
  return "ok";
}

void AppendFleetTable(std::string* out, const FleetStatus& fleet, bool link) {
  Append(out, "<section id=\"fleet\"><h2>Switches</h2>\n");
  if (fleet.switches.empty()) {
    Append(out, "<p>No switch has a record in this folder yet.</p></section>\n");
    return;
  }
  // What needs a look, above the table, with a link to each row.
  std::string look;
  for (std::size_t i = 0; i < fleet.switches.size(); ++i) {
    const auto& sw = fleet.switches[i];
    if (!sw.failed && !sw.stale && !sw.cut_short) continue;
    // The row's index in the fleet serves as its anchor, so this loop and the row loop below must
    // walk the switches in the same order: the third switch is s2 in both.
    look += "<a href=\"#s" + std::to_string(i) + "\">";
    AppendText(&look, sw.name);
    look += "</a> ";
  }
  if (!look.empty()) {
    // Drops the space left after the last link; the list is known not to be empty here.
    look.pop_back();
    Append(out, "<p class=\"look\">Needs a look: ");
    Append(out, look);
    Append(out, "</p>\n");
  }
  Append(out, "<table class=\"filter\" id=\"fleet-table\"><thead><tr>");
  StatusRow header = StatusHeader();
  // The page's last column gets its own title in place of the one StatusHeader gives.
  header.back() = "WHY";
  for (const auto& title : header) {
    Append(out, "<th scope=\"col\">");
    AppendText(out, title);
    Append(out, "</th>");
  }
  Append(out, "</tr></thead>\n<tbody>\n");
  for (std::size_t i = 0; i < fleet.switches.size(); ++i) {
    const auto& sw = fleet.switches[i];
    StatusRow row = StatusRowOf(sw);
    // Replaces the age text from StatusRowOf with words such as "2 hours and 5 minutes". Without a
    // last good record there is no age to word, so the text from StatusRowOf stands.
    if (sw.last_good) row[4] = DurationWords(sw.age_s);
    Append(out, "<tr class=\"");
    Append(out, RowClass(sw));
    Append(out, "\" id=\"s" + std::to_string(i) + "\">");
    if (link && sw.address) {
      // The folder's name is an address, so it is a safe file name as it is.
      Append(out, "<td><a href=\"" + sw.name + ".html\">" + sw.name + "</a></td>");
    }
    // The linked first cell has already been written, so the loop starts at 1 then; starting at 0
    // would repeat the name and shift the row against its header. Columns 4 and 5 are
    // right-aligned and column 8 takes the state colour, so these indexes must follow any change
    // in the row's layout.
    for (std::size_t c = link && sw.address ? 1 : 0; c < row.size(); ++c) {
      const bool number = c == 4 || c == 5;
      AppendCell(out, row[c], c == 8 ? " class=\"state\"" : number ? " class=\"num\"" : "");
    }
    Append(out, "</tr>\n");
  }
  Append(out, "</tbody></table></section>\n");
}

// The journals' lines of the last week, newest first, one change a row as
// --history words it.
void AppendChanges(std::string* out, const PageInput& input) {
  Append(out, "<section id=\"changes\"><h2>Changes of the last 7 days</h2>\n");
  // Problems come before the test for no changes, so a reader sees which journals went unread even
  // when the page reports no change.
  for (const auto& problem : input.journals.problems) {
    Append(out, "<p class=\"problem\">Not read: ");
    AppendText(out, problem);
    Append(out, "</p>\n");
  }
  if (input.changes.empty()) {
    Append(out, "<p>No switch's VLANs changed since ");
    // The start of the window is worked out only for this sentence. The changes are not filtered
    // by time here, so the caller must already have limited them to the same span.
    AppendText(out, TimestampText(input.fleet.now_s - kPageChangesS));
    Append(out, ".</p></section>\n");
    return;
  }
  Append(out,
         "<table class=\"filter\" id=\"changes-table\"><thead><tr><th scope=\"col\">TIME</th>"
         "<th scope=\"col\">SWITCH</th><th scope=\"col\">CHANGE</th></tr></thead>\n<tbody>\n");
  std::size_t rows = 0;
  std::size_t left_out = 0;
  // The change text is appended raw, so callers escape any names in it first. Once the limit is
  // reached, further rows are only counted, which is why the loops below run to the end instead of
  // stopping.
  const auto row = [&](const HistoryLine& line, std::string_view mark, const std::string& change) {
    if (rows == kPageChangesMax) {
      ++left_out;
      return;
    }
    ++rows;
    Append(out, "<tr><td>" + TimestampText(line.entry->started) + "</td>");
    AppendCell(out, *line.switch_name);
    Append(out, "<td>");
    Append(out, mark);
    Append(out, change);
    Append(out, "</td></tr>\n");
  };
  // Takes the list by value, so the journal entry itself keeps its order while the copy is sorted
  // by VLAN number.
  const auto by_id = [](auto list) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return list;
  };
  // Walking backwards gives newest first, provided the input is ordered oldest first. At the row
  // limit it is therefore the oldest changes that drop out.
  for (auto line = input.changes.rbegin(); line != input.changes.rend(); ++line) {
    const JournalEntry& entry = *line->entry;
    // Without an earlier point to compare with, the added list is a starting set, not a change, so
    // it becomes one row with a count, such as "first record: 12 VLANs", instead of a row per
    // VLAN.
    if (!entry.since) {
      row(*line, "* ",
          (entry.folded ? "kept since " + TimestampText(entry.started) + ": " : "first record: ") +
              std::to_string(entry.added.size()) + (entry.added.size() == 1 ? " VLAN" : " VLANs") +
              (entry.cut && !entry.folded ? ", " + HtmlText(CutText(*entry.cut)) : ""));
      continue;
    }
    for (const auto& vlan : by_id(entry.added)) {
      row(*line, "+ ", std::to_string(vlan.id) + " " + HtmlText(vlan.name));
    }
    for (const auto& vlan : by_id(entry.removed)) {
      row(*line, "- ", std::to_string(vlan.id) + " " + HtmlText(vlan.name));
    }
    for (const auto& rename : by_id(entry.renamed)) {
      row(*line, "~ ",
          std::to_string(rename.id) + " " + HtmlText(rename.from) + " -&gt; " +
              HtmlText(rename.to));
    }
  }
  Append(out, "</tbody></table>\n");
  if (left_out > 0) {
    Append(out,
           "<p>And " + std::to_string(left_out) + " older changes, which --history lists.</p>\n");
  }
  Append(out, "</section>\n");
}

// "NAME (3)" or "NAME (2: 10.0.0.5 10.0.0.6)" with the first few switches.
void AppendNameUse(std::string* out, const NameUse& use, bool with_switches) {
  constexpr std::size_t kSwitchesShown = 10;
  AppendText(out, use.bytes);
  *out += " (" + std::to_string(use.switches.size());
  if (with_switches) {
    *out += ":";
    // With 12 switches the first ten are named and " and 2 more" follows; the number before the
    // colon is still the full 12.
    for (std::size_t i = 0; i < use.switches.size() && i < kSwitchesShown; ++i) {
      *out += ' ';
      AppendText(out, use.switches[i]);
    }
    if (use.switches.size() > kSwitchesShown) {
      *out += " and " + std::to_string(use.switches.size() - kSwitchesShown) + " more";
    }
  }
  *out += ")";
}

void AppendConflicts(std::string* out, const std::vector<VlanNames>& names) {
  const std::vector<VlanNames> conflicts = NameConflicts(names);
  Append(out, "<section id=\"conflicts\"><h2>VLAN numbers with more than one name</h2>\n");
  if (conflicts.empty()) {
    Append(out, "<p>None: every VLAN number carries one name across the switches.</p></section>\n");
    return;
  }
  Append(out,
         "<table class=\"filter\" id=\"conflicts-table\"><thead><tr><th scope=\"col\">VLAN</th>"
         "<th scope=\"col\">NAMES (SWITCHES), THE MOST-USED FIRST</th></tr></thead>\n<tbody>\n");
  for (const auto& entry : conflicts) {
    Append(out, "<tr><th scope=\"row\" class=\"num\">" + std::to_string(entry.id) +
                    "</th><td><ul class=\"names\">");
    for (const auto& use : entry.names) {
      Append(out, "<li>");
      AppendNameUse(out, use, true);
      Append(out, "</li>");
    }
    Append(out, "</ul></td></tr>\n");
  }
  Append(out, "</tbody></table></section>\n");
}

// A row per VLAN number, a column per switch; each cell whose name is not
// the number's most-used one is marked. Over kMatrixColumnsMax switches, a
// row per number with its count of switches and each name's.
void AppendMatrix(std::string* out, const std::vector<SwitchVlans>& vlans,
                  const std::vector<VlanNames>& names) {
  Append(out, "<section id=\"matrix\"><h2>VLANs by switch</h2>\n");
  if (names.empty()) {
    Append(out, "<p>No switch has a good record yet.</p></section>\n");
    return;
  }
  // A fleet of exactly kMatrixColumnsMax switches still gets a column each; the short form begins
  // one above it.
  if (vlans.size() > kMatrixColumnsMax) {
    Append(out, "<p>" + std::to_string(vlans.size()) +
                    " switches are more than a column each can show: each VLAN number with "
                    "the count of switches that carry it and of each name.</p>\n");
    Append(out,
           "<table class=\"filter matrix\" id=\"matrix-table\"><thead><tr>"
           "<th scope=\"col\">VLAN</th><th scope=\"col\">SWITCHES</th>"
           "<th scope=\"col\">NAMES (SWITCHES)</th></tr></thead>\n<tbody>\n");
    for (const auto& entry : names) {
      std::size_t carrying = 0;
      // Adds up the switches under each name, so a number named A on three switches and B on two
      // shows 5.
      for (const auto& use : entry.names) carrying += use.switches.size();
      Append(out, "<tr><th scope=\"row\" class=\"num\">" + std::to_string(entry.id) +
                      "</th><td class=\"num\">" + std::to_string(carrying) + "</td><td>");
      for (std::size_t i = 0; i < entry.names.size(); ++i) {
        if (i > 0) Append(out, ", ");
        AppendNameUse(out, entry.names[i], false);
      }
      Append(out, "</td></tr>\n");
    }
    Append(out, "</tbody></table></section>\n");
    return;
  }
  std::unordered_map<std::string, std::size_t> column;
  Append(out,
         "<p>Marked cells hold a name other than the number's most-used one.</p>\n"
         "<table class=\"filter matrix\" id=\"matrix-table\"><thead><tr>"
         "<th scope=\"col\">VLAN</th>");
  for (std::size_t i = 0; i < vlans.size(); ++i) {
    // Maps a switch's name to its column. The name lists refer to switches by name, while the
    // cells are filled by position.
    column.emplace(vlans[i].switch_name, i);
    Append(out, "<th scope=\"col\">");
    AppendText(out, vlans[i].switch_name);
    Append(out, "</th>");
  }
  Append(out, "</tr></thead>\n<tbody>\n");
  // The VLANs a switch's last run did not see (its listing cut short),
  // marked in their cells with the time they were last seen.
  std::vector<std::unordered_map<int, std::int64_t>> not_seen(vlans.size());
  for (std::size_t i = 0; i < vlans.size(); ++i) {
    for (const auto& vlan : vlans[i].vlans) {
      // A last_seen of 0 means no mark for this VLAN; any other value is the time shown in its
      // cell.
      if (vlan.last_seen != 0) not_seen[i].emplace(vlan.id, vlan.last_seen);
    }
  }
  std::vector<std::string> cells(vlans.size());
  for (const auto& entry : names) {
    // The cells are reused from row to row, so they are reset first; otherwise a switch without
    // this VLAN would show the name from the row before.
    std::fill(cells.begin(), cells.end(), std::string("<td></td>"));
    for (std::size_t n = 0; n < entry.names.size(); ++n) {
      // Relies on the names being sorted with the most-used first: index 0 is the plain cell and
      // any later name is marked. With A on three switches and B on one, only the B cell is
      // marked.
      std::string cell = n == 0 ? "<td>" : "<td class=\"differs\">";
      AppendText(&cell, entry.names[n].bytes);
      cell += "</td>";
      for (const auto& name : entry.names[n].switches) {
        const auto at = column.find(name);
        // A switch that has no column is passed over, since there is no cell to put its name in.
        if (at == column.end()) continue;
        cells[at->second] = cell;
        if (const auto seen = not_seen[at->second].find(entry.id);
            seen != not_seen[at->second].end()) {
          // The mark for an unseen VLAN replaces the plain cell just stored but keeps the
          // differing mark, so a cell can carry both.
          std::string marked = n == 0 ? "<td class=\"not-seen\">"
                                      : "<td class=\"differs not-seen\">";
          AppendText(&marked, entry.names[n].bytes);
          marked += " (not seen, last seen " + TimestampText(seen->second) + ")</td>";
          cells[at->second] = std::move(marked);
        }
      }
    }
    Append(out, "<tr><th scope=\"row\" class=\"num\">" + std::to_string(entry.id) + "</th>");
    for (const auto& cell : cells) Append(out, cell);
    Append(out, "</tr>\n");
  }
  Append(out, "</tbody></table></section>\n");
}

}  // namespace

// Walks the text one UTF-8 sequence at a time and returns HTML fit for element text and for quoted
// attribute values, as both kinds of quote are escaped. Bytes that can't be shown plainly become
// marked escapes, so a damaged or deceptive name stays readable.
std::string HtmlText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (std::size_t at = 0; at < bytes.size();) {
    std::uint32_t code = 0;
    const std::size_t length = Utf8At(bytes, at, &code);
    if (length == 0) {
      AppendEscape(&out, "\\x%02x", static_cast<unsigned char>(bytes[at]));
      // Moves on by a single byte after a malformed one, so good text behind it is kept: e2 82 41
      // becomes two escapes followed by a plain A.
      ++at;
      continue;
    }
    // Tabs and line breaks fall in this range too and are shown as escapes, so a name can't hide
    // one as blank space.
    if (code < 0x20 || code == 0x7f) {
      AppendEscape(&out, "\\x%02x", code);
    } else if (code >= 0x80 && code <= 0x9f) {
      // A C1 control as its two bytes, as the table shows it.
      AppendEscape(&out, "\\x%02x", static_cast<unsigned char>(bytes[at]));
      AppendEscape(&out, "\\x%02x", static_cast<unsigned char>(bytes[at + 1]));
    } else if (Unseen(code)) {
      AppendEscape(&out, "\\u%04x", code);
    } else if (code == '&') {
      out += "&amp;";
    } else if (code == '<') {
      out += "&lt;";
    } else if (code == '>') {
      out += "&gt;";
    } else if (code == '"') {
      out += "&quot;";
    } else if (code == '\'') {
      out += "&#39;";
    } else {
      out.append(bytes.substr(at, length));
    }
    at += length;
  }
  return out;
}

// Words a duration with at most two units and drops the rest without rounding: 93784 seconds is 1
// day, 2 hours and some minutes, and gives "1 day and 2 hours". A negative duration is worded by
// its size with a minus in front, so -90 gives "-1 minute".
std::string DurationWords(std::int64_t seconds) {
  const std::string sign = seconds < 0 ? "-" : "";
  const std::int64_t s = seconds < 0 ? -seconds : seconds;
  const auto count = [](std::int64_t n, std::string_view unit) {
    return std::to_string(n) + " " + std::string(unit) + (n == 1 ? "" : "s");
  };
  const auto two = [&](std::int64_t big, std::string_view big_unit, std::int64_t small,
                       std::string_view small_unit) {
    // A second unit of zero is left out, so 7200 seconds reads "2 hours".
    return sign + count(big, big_unit) + (small > 0 ? " and " + count(small, small_unit) : "");
  };
  if (s >= 86400) return two(s / 86400, "day", s % 86400 / 3600, "hour");
  if (s >= 3600) return two(s / 3600, "hour", s % 3600 / 60, "minute");
  if (s >= 60) return sign + count(s / 60, "minute");
  return sign + count(s, "second");
}

// The title is inserted as it is, so the caller must escape it first. The policy in the head
// blocks all loading by default, then allows inline styles and the one script whose hash it names;
// a new script, image or font would need the policy widened.
std::string PageStart(std::string_view title_html) {
  std::string out;
  Append(&out,
         "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; script-src '");
  Append(&out, kScriptHash);
  Append(&out,
         "'\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>");
  Append(&out, title_html);
  Append(&out, "</title>\n<style>");
  Append(&out, kStyle);
  Append(&out, "</style>\n</head>\n<body>\n");
  return out;
}

std::string PageEnd() {
  std::string out;
  Append(&out, "<script>");
  // Nothing may come between the tags and the script text, not even a line break, because the
  // browser hashes everything inside the element.
  Append(&out, kScript);
  Append(&out, "</script>\n</body>\n</html>\n");
  return out;
}

std::string FleetPage(const PageInput& input) {
  const FleetStatus& fleet = input.fleet;
  std::string out;
  // A rough first size to save regrowth while appending; the string still grows when the page
  // turns out longer.
  out.reserve(4096 + fleet.switches.size() * 400);
  // The summary goes into the title as well as the page, escaped here by hand because PageStart
  // takes finished HTML.
  Append(&out, PageStart("VLAN inventory: " + HtmlText(SummaryText(fleet))));
  Append(&out, "<h1>VLAN inventory</h1>\n<p class=\"summary\">");
  AppendText(&out, SummaryText(fleet));
  Append(&out, "</p>\n<p class=\"made\">Made at ");
  AppendText(&out, TimestampText(fleet.now_s));
  Append(&out, " from the records in ");
  AppendText(&out, input.dir);
  Append(&out, "; a switch is stale when its last good record is older than ");
  AppendText(&out, DurationWords(fleet.max_age_s));
  Append(&out, ".</p>\n");
  AppendFleetTable(&out, fleet, input.link_switches);
  Append(&out, "<section id=\"chart\"><h2>Changes of the last 30 days</h2>\n");
  // The chart is appended raw, so ChartHtml has to return finished markup.
  Append(&out, ChartHtml(input.chart, "fleet-chart", "The fleet's"));
  Append(&out, "</section>\n");
  AppendChanges(&out, input);
  AppendConflicts(&out, input.names);
  AppendMatrix(&out, input.vlans, input.names);
  Append(&out, PageEnd());
  return out;
}

}  // namespace vinv::status
