/*
 * Checks the CSV parser and the separator test on literal texts, with no file read. Good texts are
 * compared by record count, starting line and exact fields; malformed ones by the whole failure
 * message, its line number included. RefuseSemicolons is called by itself, so its verdict does not
 * depend on what ParseCsv makes of the same text.
 */
#include "status/csv_records.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "support/failure_catcher.h"

namespace vinv::status {
namespace {

using Fields = std::vector<std::string>;

TEST(CsvRecordsTest, RecordsAsRfc4180WritesThem) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::pair<std::size_t, Fields>> want;  // line, fields
  };
  const Case cases[] = {
      {"LF", "vid,name\n10,A\n", {{1, {"vid", "name"}}, {2, {"10", "A"}}}},
      {"CR LF", "vid,name\r\n10,A\r\n", {{1, {"vid", "name"}}, {2, {"10", "A"}}}},
      {"no last line break", "vid,name\r\n10,A", {{1, {"vid", "name"}}, {2, {"10", "A"}}}},
      {"BOM", "\xEF\xBB\xBFvid,name\n", {{1, {"vid", "name"}}}},
      {"a BOM later is data", "a\n\xEF\xBB\xBF\n", {{1, {"a"}}, {2, {"\xEF\xBB\xBF"}}}},
      {"empty fields", ",x,\n", {{1, {"", "x", ""}}}},
      {"empty line", "a\n\nb\n", {{1, {"a"}}, {2, {""}}, {3, {"b"}}}},
      {"quoted comma", "10,\"LAB, EAST\"\n", {{1, {"10", "LAB, EAST"}}}},
      {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\n", {{1, {"say \"hi\"", ""}}}},
      {"line breaks inside quotes count as lines",
       "\"two\r\nlines\",\"and\nthree\"\nnext\n",
       {{1, {"two\r\nlines", "and\nthree"}}, {4, {"next"}}}},
      {"blanks are data", " a , b \n", {{1, {" a ", " b "}}}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    const auto records = ParseCsv(c.text);
    // An assertion that stops the test, because the loop below indexes want by the records'
    // positions.
    ASSERT_EQ(records.size(), c.want.size()) << c.what;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].line, c.want[i].first) << c.what << " record " << i;
      EXPECT_EQ(records[i].fields, c.want[i].second) << c.what << " record " << i;
    }
  }
}

TEST(CsvRecordsTest, MalformedTextIsNamedWithItsLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\n\"open,\nstill\n", "line 2: a quoted field is not closed"},
      {"a\n\"x\"y,z\n", "line 2: text after the closing quote of a field"},
      {"a\n\"two\nlines\" x\n", "line 3: text after the closing quote of a field"},
      {"a\nsay \"hi\"\n", "line 2: a quote inside a field that is not quoted"},
      {"a\rb\n", "line 1: a CR that is not part of a CR LF line break outside quotes"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    const Failure f = vinv::testing::CatchFailure([&] { (void)ParseCsv(text); });
    EXPECT_EQ(f.kind(), "malformed CSV");
    EXPECT_EQ(f.message(), want);
  }
}

// A spreadsheet's "CSV" of ';' is named as such; a ';' in a comma file is data.
TEST(CsvRecordsTest, SemicolonFilesAreNamed) {
  for (const char* text : {"VID;Name\r\n10;SERVERS\r\n", "\xEF\xBB\xBF\"VID\";\"Name\"\n"}) {
    try {
      RefuseSemicolons(text);
      ADD_FAILURE() << "no failure for " << text;
    } catch (const Failure& f) {
      EXPECT_EQ(f.message(),
                "line 1 has no comma; the file looks separated by ';' \u2014 save "
                "it as CSV with commas");
    }
  }
  // None of these is refused: a ';' after the first line, a first line with neither sign, no text,
  // and a quoted ';' beside a comma.
  for (const char* text : {"vid,name\n10;11,A;B\n", "vid\n", "", "vid,\"a;b\"\n"}) {
    EXPECT_NO_THROW(RefuseSemicolons(text)) << text;
  }
}

}  // namespace
}  // namespace vinv::status
