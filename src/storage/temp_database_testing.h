// For tests only: a fixture that opens a fresh database file (schema
// brought up to date) in a temporary directory, with its statement set, and
// removes both afterwards.
//
//   class MyTest : public storage::TempDatabaseTest {};
//   TEST_F(MyTest, X) { ... db_ ... queries_ ... dir_ ... }
//
// Thread-compatible: one fixture per test.
#ifndef ORBISK_STORAGE_TEMP_DATABASE_TESTING_H_
#define ORBISK_STORAGE_TEMP_DATABASE_TESTING_H_

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "common/context.h"
#include "gtest/gtest.h"
#include "storage/database.h"
#include "storage/queries.h"

namespace orbisk::storage {

class TempDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orbisk-db-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    absl::StatusOr<std::unique_ptr<Database>> db = Open((dir_ / "orbisk.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *std::move(db);
    absl::StatusOr<std::unique_ptr<Queries>> q = Queries::Prepare(Context::Background(), db_.get());
    ASSERT_TRUE(q.ok()) << q.status();
    queries_ = *std::move(q);
  }
  void TearDown() override {
    queries_.reset();
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path dir_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<Queries> queries_;
};

}  // namespace orbisk::storage

#endif  // ORBISK_STORAGE_TEMP_DATABASE_TESTING_H_
