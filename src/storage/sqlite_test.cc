/*
 * Tests the SQLite layer against an in-memory database: binding each supported type and reading it
 * back, SQLite's error text passed through unchanged, Prepare's one-statement rule, the batch Exec
 * stopping at its first failure, and the status helpers IsBusy and IsNoRows. Each TEST_F of
 * SqliteTest gets a fresh database holding only table t from SetUp, closed again in TearDown, so
 * no test sees another's rows.
 */
#include "storage/sqlite.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orbisk::storage {
namespace {

using ::testing::HasSubstr;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ":memory:" gives each connection its own private database, so every test starts from an
    // empty table t.
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_TRUE(Exec(db_, "CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, r REAL, "
                          "s TEXT, b BLOB)")
                    .ok());
  }
  void TearDown() override { sqlite3_close(db_); }

  sqlite3* db_ = nullptr;
};

TEST_F(SqliteTest, BindsEveryTypeAndReadsItBackWithNullAwareness) {
  auto insert = Statement::Prepare(db_, "INSERT INTO t (i, r, s, b) VALUES (?, ?, ?, ?)");
  ASSERT_TRUE(insert.ok()) << insert.status();
  // The explicit length 4 keeps the embedded NUL byte; built from the literal alone the string
  // would stop at it.
  const std::string binary("a\0b\xff", 4);
  // The int64 minimum shows the value is not narrowed, and the string is bound as data, so its
  // quote and semicolons never become SQL text.
  ASSERT_TRUE(insert->BindAll(std::numeric_limits<int64_t>::min(), 2.5,
                              std::string("x'); DROP TABLE t; --"), Blob{binary})
                  .ok());
  ASSERT_TRUE(insert->Exec().ok());
  // The reset also clears the bindings, and the second insert rebinds all four parameters.
  ASSERT_TRUE(insert->Reset().ok());
  // nullptr, an empty optional and std::nullopt each bind NULL, while the optional holding ""
  // binds an empty TEXT value.
  ASSERT_TRUE(insert->BindAll(nullptr, std::optional<double>(), std::optional<std::string>(""),
                              std::nullopt)
                  .ok());
  ASSERT_TRUE(insert->Exec().ok());

  auto select = Statement::Prepare(db_, "SELECT i, r, s, b FROM t ORDER BY id");
  ASSERT_TRUE(select.ok());
  ASSERT_TRUE(select->StepRow().ok());
  EXPECT_EQ(select->ColumnInt64(0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(select->ColumnDouble(1), 2.5);
  // The quote and the statement terminator are data, not SQL.
  EXPECT_EQ(select->ColumnText(2), "x'); DROP TABLE t; --");
  EXPECT_EQ(select->ColumnType(3), SQLITE_BLOB);
  EXPECT_EQ(select->ColumnBlob(3), binary);

  // True means the second inserted row is now current.
  ASSERT_EQ(select->Step().value(), true);
  EXPECT_EQ(select->ColumnOptionalInt64(0), std::nullopt);
  EXPECT_EQ(select->ColumnOptionalDouble(1), std::nullopt);
  // The empty text stays '' and is not NULL.
  EXPECT_EQ(select->ColumnOptionalText(2), std::optional<std::string>(""));
  EXPECT_TRUE(select->ColumnIsNull(3));
  // The same NULL column that gave std::nullopt above reads as 0 through the plain getter.
  EXPECT_EQ(select->ColumnInt64(0), 0);
  EXPECT_EQ(select->ColumnText(3), "");
  // False means the statement has finished after the last row.
  EXPECT_EQ(select->Step().value(), false);
}

TEST_F(SqliteTest, ErrorsCarrySqliteText) {
  auto missing = Statement::Prepare(db_, "SELECT * FROM x");
  // The message is SQLite's own text with no prefix added.
  EXPECT_EQ(missing.status().message(), "no such table: x");

  auto none = Statement::Prepare(db_, "SELECT s FROM t WHERE id = ?");
  ASSERT_TRUE(none.ok());
  // The table is empty, so id 42 matches no row.
  ASSERT_TRUE(none->BindAll(42).ok());
  absl::Status status = none->StepRow();
  EXPECT_TRUE(absl::IsNotFound(status));
  EXPECT_EQ(status.message(), "sql: no rows in result set");
  EXPECT_TRUE(IsNoRows(status));

  auto dup = Statement::Prepare(db_, "INSERT INTO t (id) VALUES (1)");
  ASSERT_TRUE(dup.ok());
  ASSERT_TRUE(dup->Exec().ok());
  // The reset is needed before the statement can run again, and the second insert of id 1 then
  // breaks the primary key.
  ASSERT_TRUE(dup->Reset().ok());
  status = dup->Exec();
  EXPECT_EQ(status.message(), "UNIQUE constraint failed: t.id");
  EXPECT_FALSE(IsBusy(status));
  // After a failure the statement runs again.
  ASSERT_TRUE(Exec(db_, "DELETE FROM t").ok());
  EXPECT_TRUE(dup->Exec().ok());

  auto bind = Statement::Prepare(db_, "SELECT ?");
  ASSERT_TRUE(bind.ok());
  // "SELECT ?" takes one parameter, so index 2 is out of range and the bind fails.
  EXPECT_FALSE(bind->BindInt64(2, 1).ok());
}

TEST_F(SqliteTest, PrepareRejectsSecondStatementAndEmptyText) {
  // The text after the first statement is rejected, so its DROP TABLE never runs.
  EXPECT_THAT(Statement::Prepare(db_, "SELECT 1; DROP TABLE t").status().message(),
              HasSubstr("more than one statement"));
  EXPECT_TRUE(Statement::Prepare(db_, "SELECT 1;  \n").ok());
  EXPECT_FALSE(Statement::Prepare(db_, "  ").ok());
  // This query succeeds only because table t still exists after the rejected text above, and it is
  // still empty (count 0).
  EXPECT_EQ(QueryInt64(db_, "SELECT COUNT(*) FROM t").value(), 0);
}

TEST_F(SqliteTest, ExecStopsAtFirstFailure) {
  absl::Status status =
      Exec(db_, "INSERT INTO t (id) VALUES (1); INSERT INTO nope VALUES (1); "
                "INSERT INTO t (id) VALUES (2);");
  EXPECT_EQ(status.message(), "no such table: nope");
  // The first insert stays applied and the third never runs, so exactly one row remains.
  EXPECT_EQ(QueryInt64(db_, "SELECT COUNT(*) FROM t").value(), 1);
}

TEST(SqliteStatusTest, MapsBusyAndNoRows) {
  EXPECT_TRUE(IsBusy(SqliteStatus(SQLITE_BUSY, "database is locked")));
  // An Internal status also counts as busy when its message carries the busy text wrapped with
  // context.
  EXPECT_TRUE(IsBusy(absl::InternalError("upsert: database is locked (5) (SQLITE_BUSY)")));
  EXPECT_FALSE(IsBusy(absl::OkStatus()));
  EXPECT_TRUE(absl::IsDataLoss(SqliteStatus(SQLITE_NOTADB, "file is not a database")));
  absl::Status wrapped = absl::NotFoundError("get property 3: sql: no rows in result set");
  EXPECT_TRUE(IsNoRows(wrapped));
  // A NotFound code alone is not enough; the message must contain the no-rows text.
  EXPECT_FALSE(IsNoRows(absl::NotFoundError("no such file")));
}

}  // namespace
}  // namespace orbisk::storage
