// The schema of the database file as SQL text: table and index definitions,
// the full-text index with its triggers, and the upgrade statements that
// bring a file written by an older version up to date. Used by Open
// (database.cc); exposed so tests and benchmarks can inspect it.
//
// Thread-safety: immutable constants.
#ifndef ORBISK_STORAGE_SCHEMA_H_
#define ORBISK_STORAGE_SCHEMA_H_

#include <array>
#include <string_view>

namespace orbisk::storage::schema {

// The base tables and the indexes on columns every version of the file has,
// run as one batch: the first failure stops it.
extern const std::array<std::string_view, 18> kBaseSchema;

// Indexes on scrape_results columns that older files gain only through the
// upgrade statements; created once those have run.
extern const std::array<std::string_view, 6> kPageIndexes;

// Indexes that keep the reports fast on large properties; created after the
// page indexes.
extern const std::array<std::string_view, 5> kReportIndexes;

// Drop and create statements of the full-text index, in order.
extern const std::array<std::string_view, 8> kFullTextRebuild;
extern const std::string_view kFullTextRebuildContent;

// The 80 upgrade statements, in order. Each one either adds a column or
// creates a table or index when missing; failures are expected and ignored.
extern const std::array<std::string_view, 80> kUpgradeStatements;

// Removes all but the oldest row of each (provider, account_email) and makes
// the pair unique.
extern const std::string_view kMergeIntegrationAccounts;
extern const std::string_view kIntegrationAccountsUniqueIndex;

}  // namespace orbisk::storage::schema

#endif  // ORBISK_STORAGE_SCHEMA_H_
