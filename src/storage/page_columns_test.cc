#include "storage/page_columns.h"

#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "storage/sqlite.h"
#include "storage/temp_database_testing.h"

namespace orbisk::storage {
namespace {

using PageColumnsTest = TempDatabaseTest;

// The page table names every column of scrape_results as a fresh file
// declares it, in the same order and with the same type; the rest are the
// joined analytics figures.
TEST_F(PageColumnsTest, MatchesTheSchemaOfAFreshFile) {
  std::vector<std::pair<std::string, std::string>> schema;
  auto lease = db_->Acquire();
  ASSERT_TRUE(lease.ok());
  auto stmt = Statement::Prepare(lease->handle(),
                                 "SELECT name, type FROM pragma_table_info('scrape_results')");
  ASSERT_TRUE(stmt.ok());
  while (*stmt->Step()) schema.emplace_back(stmt->ColumnText(0), stmt->ColumnText(1));

  std::vector<std::pair<std::string, std::string>> table;
  for (const PageColumn& c : PageColumns()) {
    if (c.expr.empty()) {
      table.emplace_back(std::string(c.name), std::string(c.sql_type));
    } else {
      EXPECT_TRUE(c.sql_type.empty()) << c.name;
    }
  }
  EXPECT_EQ(table, schema);
}

// Every select list starts with the row's identity and ends with its time
// of update, and the upsert writes 38 columns, keys first.
TEST_F(PageColumnsTest, SelectListsAndUpsertColumns) {
  for (PageColumnSet set : {kPageSet, kFullSet, kFullSetWithoutRates, kErrorSet, kLightSet,
                            kLightIssueSet, kSortedAnalyticsSet}) {
    const std::string list = PageSelect(set).SelectList("");
    EXPECT_TRUE(list.starts_with("id, property_id, url, title, description")) << list;
    EXPECT_THAT(list, ::testing::HasSubstr("updated_at")) << list;
  }
  EXPECT_THAT(PageSelect(kLightSet).SelectList("sr."),
              ::testing::Not(::testing::HasSubstr("html")));
  const std::vector<const PageColumn*> upsert = UpsertColumns();
  ASSERT_EQ(upsert.size(), 38u);
  EXPECT_EQ(upsert[0]->name, "id");
  EXPECT_EQ(upsert[2]->name, "url");
}

}  // namespace
}  // namespace orbisk::storage
