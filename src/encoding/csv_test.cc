/*
 * Checks the quoting rules field by field, the buffering and exact output of records, the sticky
 * write error from a full device, and the text of integer and float cells, including rounding and
 * special values.
 */
#include "encoding/csv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

namespace orbisk::encoding {
namespace {

// Leading white space of any kind, including the two-byte no-break space and the ideographic
// space, forces quotes. A trailing blank, the text "\..", an invalid byte and markup characters do
// not.
TEST(CsvTest, QuotingTable) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"cr\rlf\r\n", "\"cr\rlf\r\n\""},
      {" lead", "\" lead\""},
      {"\tlead", "\"\tlead\""},
      {"\xc2\xa0nbsp", "\"\xc2\xa0nbsp\""},
      {"\xe3\x80\x80ideographic", "\"\xe3\x80\x80ideographic\""},
      {"trail ", "trail "},
      {"\\.", "\"\\.\""},
      {"\\..", "\\.."},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xff", "\xff"},
      {"<a>&", "<a>&"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendCsvField(&out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(CsvTest, WritesRecordsWithLineFeeds) {
  std::ostringstream os;
  CsvWriter w(&os);
  w.Write({"url", "status_code", "title"});
  w.Write({"https://a.example/?x=1,2", CsvCell(200), "A \"quoted\"\ntitle"});
  // -9007199254740993 is 2^53 + 1 below zero, a value a double cannot hold, so the cell must come
  // from integer formatting.
  w.Write({"", CsvCell(false), CsvCell(int64_t{-9007199254740993})});
  // An empty record becomes a bare line feed.
  w.Write({});
  EXPECT_EQ(os.str(), "");  // buffered until Flush
  ASSERT_TRUE(w.Flush().ok());
  EXPECT_EQ(os.str(),
            "url,status_code,title\n"
            "\"https://a.example/?x=1,2\",200,\"A \"\"quoted\"\"\ntitle\"\n"
            ",false,-9007199254740993\n"
            "\n");
}

TEST(CsvTest, ReportsWriteErrors) {
  // Every write to /dev/full fails with "No space left on device".
  std::ofstream full("/dev/full");
  ASSERT_TRUE(full.is_open());
  CsvWriter w(&full, "/dev/full");
  // 10 records of 10,001 bytes each exceed 64 KiB, so the buffer is drained to the failing stream
  // before Flush.
  for (int i = 0; i < 10; ++i) w.Write({std::string(10000, 'x')});
  absl::Status s = w.Flush();
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message().substr(0, 16), "write /dev/full:");
  EXPECT_EQ(w.Flush().message(), s.message());  // the error sticks
}

TEST(CsvTest, NumberCells) {
  EXPECT_EQ(CsvCell(size_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(CsvCell(int64_t{-5}), "-5");
  EXPECT_EQ(CsvCell(7), "7");
  EXPECT_EQ(CsvCell(true), "true");
  EXPECT_EQ(CsvFloat(0.125, 2), "0.12");  // exact tie rounds to even
  EXPECT_EQ(CsvFloat(2.675, 2), "2.67");  // 2.67499999...
  // The stored value of 1.005 lies just above 1.0, so one decimal gives 1.0.
  EXPECT_EQ(CsvFloat(1.005, 1), "1.0");
  EXPECT_EQ(CsvFloat(99.95, 1), "100.0");
  EXPECT_EQ(CsvFloat(3, 0), "3");
  EXPECT_EQ(CsvFloat(0.1, -1), "0.1");
  // Shortest form still stays in plain notation, writing all 22 digits instead of an exponent.
  EXPECT_EQ(CsvFloat(1e21, -1), "1000000000000000000000");
  // The sign of negative zero is kept.
  EXPECT_EQ(CsvFloat(-0.0, 1), "-0.0");
  EXPECT_EQ(CsvFloat(std::numeric_limits<double>::quiet_NaN(), 2), "NaN");
}

}  // namespace
}  // namespace orbisk::encoding
