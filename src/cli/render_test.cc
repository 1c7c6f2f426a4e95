#include "cli/render.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "absl/strings/str_format.h"
#include "encoding/record.h"
#include "gtest/gtest.h"

namespace orbisk::cli {
namespace {

// A listing row with explicit YAML keys, as the commands declare them.
struct Row {
  int64_t id = 0;
  std::string name;
  std::string field;
  bool is_default = false;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("ID", &Row::id, "id", encoding::kNoFlags, "id"),
      encoding::MakeField("Name", &Row::name, "name", encoding::kNoFlags, "name"),
      encoding::MakeField("Field", &Row::field, "field", encoding::kOmitEmpty, "field"),
      encoding::MakeField("IsDefault", &Row::is_default, "is_default", encoding::kNoFlags,
                          "is_default"));
};

ListLayout<Row> Layout() {
  ListLayout<Row> layout;
  layout.csv_header = {"id", "name", "field", "is_default"};
  layout.csv_row = [](const Row& r) {
    return std::vector<std::string>{encoding::CsvCell(r.id), r.name, r.field,
                                    encoding::CsvCell(r.is_default)};
  };
  layout.table_line = [](const Row& r) {
    return absl::StrFormat("%s %d\t%s\n", r.is_default ? "*" : " ", r.id, r.name);
  };
  layout.table_empty = "No rows found.\n";
  return layout;
}

TEST(RenderListTest, EmptyListInEveryFormat) {
  const std::vector<Row> none;
  EXPECT_EQ(RenderList(OutputFormat::kJSON, none, Layout()), "null\n");
  EXPECT_EQ(RenderList(OutputFormat::kYAML, none, Layout()), "[]\n");
  EXPECT_EQ(RenderList(OutputFormat::kCSV, none, Layout()), "id,name,field,is_default\n");
  EXPECT_EQ(RenderList(OutputFormat::kTable, none, Layout()), "No rows found.\n");
}

TEST(RenderListTest, RowsInEveryFormat) {
  const std::vector<Row> rows = {{1, "A <&> \"b\"", "", true}, {22, "x, y\nz", "meta", false}};
  EXPECT_EQ(RenderList(OutputFormat::kJSON, rows, Layout()),
            "[\n"
            "  {\n"
            "    \"id\": 1,\n"
            "    \"name\": \"A \\u003c\\u0026\\u003e \\\"b\\\"\",\n"
            "    \"is_default\": true\n"
            "  },\n"
            "  {\n"
            "    \"id\": 22,\n"
            "    \"name\": \"x, y\\nz\",\n"
            "    \"field\": \"meta\",\n"
            "    \"is_default\": false\n"
            "  }\n"
            "]\n");
  EXPECT_EQ(RenderList(OutputFormat::kYAML, rows, Layout()),
            "- id: 1\n"
            "  name: A <&> \"b\"\n"
            "  field: \"\"\n"
            "  is_default: true\n"
            "- id: 22\n"
            "  name: |-\n"
            "    x, y\n"
            "    z\n"
            "  field: meta\n"
            "  is_default: false\n");
  EXPECT_EQ(RenderList(OutputFormat::kCSV, rows, Layout()),
            "id,name,field,is_default\n"
            "1,\"A <&> \"\"b\"\"\",,true\n"
            "22,\"x, y\nz\",meta,false\n");
  // A table row stays one line.
  EXPECT_EQ(RenderList(OutputFormat::kTable, rows, Layout()),
            "* 1\tA <&> \"b\"\n"
            "  22\tx, y z\n");
}

// A row with text, a list of texts and a number.
struct Hostile {
  std::string title;
  std::vector<std::string> urls;
  int n = 0;
  static constexpr auto kFields =
      std::make_tuple(encoding::MakeField("Title", &Hostile::title, "title"),
                      encoding::MakeField("URLs", &Hostile::urls, "urls"),
                      encoding::MakeField("N", &Hostile::n, "n"));
};

TEST(RenderListTest, TableCellsCannotBreakLinesOrDriveTheTerminal) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\tb\nc\r\nd\re", "a b c d e"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("nul\0" "bel\x07" "del\x7f", 12), "nul\\x00bel\\x07del\\x7f"},
      {"csi \xc2\x9b" "2J next-line \xc2\x85", "csi \\u009b2J next-line \\u0085"},
      {"caf\xc3\xa9 \xe6\x97\xa5 \xc2\xa0nbsp", "caf\xc3\xa9 \xe6\x97\xa5 \xc2\xa0nbsp"},
      {"bad \xff\x9b byte", "bad \\xff\\x9b byte"},
      {"cut \xe6\x97", "cut \\xe6\\x97"},
  };
  for (const auto& c : cases) EXPECT_EQ(TableCell(c.in), c.want) << c.in;

  // Every text field of a row is cleaned for the table, lists included;
  // the other formats keep the text.
  ListLayout<Hostile> layout;
  layout.csv_header = {"title"};
  layout.csv_row = [](const Hostile& r) { return std::vector<std::string>{r.title}; };
  layout.table_line = [](const Hostile& r) {
    return absl::StrFormat("%s\t%s\t%d\n", r.title, r.urls.at(0), r.n);
  };
  const std::vector<Hostile> rows = {{"\x1b]0;pwned\x07T\ti", {"u\nv"}, 3}};
  EXPECT_EQ(RenderList(OutputFormat::kTable, rows, layout), "\\x1b]0;pwned\\x07T i\tu v\t3\n");
  EXPECT_EQ(RenderList(OutputFormat::kCSV, rows, layout), "title\n\x1b]0;pwned\x07T\ti\n");
  EXPECT_EQ(RenderList(OutputFormat::kJSON, rows, layout),
            "[\n  {\n    \"title\": \"\\u001b]0;pwned\\u0007T\\ti\",\n    \"urls\": [\n"
            "      \"u\\nv\"\n    ],\n    \"n\": 3\n  }\n]\n");
}

TEST(RenderTest, SingleRecord) {
  Row row{5, "Site", "", false};
  EXPECT_EQ(RenderJSON(row),
            "{\n  \"id\": 5,\n  \"name\": \"Site\",\n  \"is_default\": false\n}\n");
  EXPECT_EQ(RenderYAML(row), "id: 5\nname: Site\nfield: \"\"\nis_default: false\n");
}

}  // namespace
}  // namespace orbisk::cli
