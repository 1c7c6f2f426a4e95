// The page table declared once: every column of scrape_results (and the
// analytics figures joined to it), with its SQL type, the row member it is
// read into, the page result member it holds and how it is encoded there,
// the select lists it belongs to and how the page upsert writes it. The
// select lists, the upsert statement and its bind step, and the conversions
// between a page result and its row are all generated from this table.
//
// Encodings (from a page result to its row): texts and numbers are NULL when
// empty or zero; structured fields are compact JSON (see encoding/json.h),
// the text null when empty, except redirect_chain and hreflang_links ([]) and
// the Open Graph and Twitter records (always written); the accessibility
// columns are NULL unless the page was scanned, extracted_entities NULL
// when the page named no entity. Reading never fails:
// malformed or missing JSON gives empty or absent fields.
//
// Thread-safety: the table is an immutable constant.
#ifndef ORBISK_STORAGE_PAGE_COLUMNS_H_
#define ORBISK_STORAGE_PAGE_COLUMNS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "model/result.h"
#include "storage/queries.h"
#include "storage/sqlite.h"

namespace orbisk::storage {

// The select lists a column belongs to (bits of PageColumn::sets).
enum PageColumnSet : uint32_t {
  // One stored page with its texts; no counts besides h1_count.
  kPageSet = 1u << 0,
  // Every column, then the analytics figures.
  kFullSet = 1u << 1,
  // kFullSet without the bounce rate and session duration.
  kFullSetWithoutRates = 1u << 2,
  // The pages of the issue lists, with texts.
  kErrorSet = 1u << 3,
  // Listings that never carry page bodies.
  kLightSet = 1u << 4,
  // The issue listings without page bodies.
  kLightIssueSet = 1u << 5,
  // The sorted analytics listing: light, with counts, checks and figures.
  kSortedAnalyticsSet = 1u << 6,
};

// How the page upsert writes a column.
enum class PageColumnWrite {
  kNo,            // never written by the upsert
  kKey,           // inserted, never updated (id, property_id, url)
  kReplace,       // inserted and replaced by a later write
  kKeepWhenNull,  // replaced unless the new value is NULL
};

using PageRowMember =
    std::variant<std::string ScrapeResult::*, int64_t ScrapeResult::*, NullString ScrapeResult::*,
                 NullInt64 ScrapeResult::*, NullInt64 AnalyticsRow::*, NullDouble AnalyticsRow::*>;

struct PageColumn {
  std::string_view name;
  // As the schema declares it ("TEXT", "INTEGER", ...); empty for the
  // analytics figures, which come from the joined cache.
  std::string_view sql_type;
  PageRowMember member;
  // The select expression when it is not the table column itself.
  std::string_view expr;
  uint32_t sets = 0;
  PageColumnWrite write = PageColumnWrite::kNo;
  // Fills the column of `row` from a page result; null when no page result
  // member is stored in it.
  void (*encode)(int64_t property_id, const model::Result& r, ScrapeResult* row) = nullptr;
  // Fills the page result from the column; null when it is not read back.
  void (*decode)(const ScrapeResult& row, model::Result* r) = nullptr;
};

// Every column, in the order of the table definition, then the analytics
// figures.
const std::vector<PageColumn>& PageColumns();

// The columns of one select list, in table order.
class PageSelect {
 public:
  explicit PageSelect(PageColumnSet set);

  // "sr.id, sr.url, ac_gsc.clicks AS gsc_clicks"; `prefix` qualifies the
  // table's own columns.
  std::string SelectList(std::string_view prefix) const;
  // Reads the current row of `stmt` (selected with SelectList) into `row`.
  void Read(const Statement& stmt, AnalyticsRow* row) const;

 private:
  std::vector<const PageColumn*> columns_;
};

// The columns the page upsert writes, in table order.
std::vector<const PageColumn*> UpsertColumns();

// Binds the value of `column` in `row` to placeholder `index`.
absl::Status BindPageColumn(Statement& stmt, int index, const PageColumn& column,
                            const ScrapeResult& row);

}  // namespace orbisk::storage

#endif  // ORBISK_STORAGE_PAGE_COLUMNS_H_
