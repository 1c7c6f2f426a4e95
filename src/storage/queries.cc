#include "storage/queries.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <variant>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "common/absl_view.h"
#include "common/hash.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "storage/page_columns.h"

namespace orbisk::storage {
namespace {

// String building over std::string_view (Abseil's string_view is a type of
// its own in this build).
void AppendPiece(std::string* out, std::string_view s) { out->append(s); }
void AppendPiece(std::string* out, int64_t n) { out->append(std::to_string(n)); }

template <class... P>
void Append(std::string* out, const P&... pieces) {
  (AppendPiece(out, pieces), ...);
}

template <class... P>
std::string Cat(const P&... pieces) {
  std::string out;
  (AppendPiece(&out, pieces), ...);
  return out;
}


// ---------------------------------------------------------------------------
// Select lists, from the page table.

namespace {

// Each select list is built once, on first use.
template <PageColumnSet kSet>
const PageSelect& SelectOnce() {
  static const PageSelect* const set = new PageSelect(kSet);
  return *set;
}

}  // namespace

const PageSelect& PageSet() { return SelectOnce<kPageSet>(); }
const PageSelect& FullAnalyticsSet() { return SelectOnce<kFullSet>(); }
const PageSelect& FullAnalyticsSetWithoutRates() { return SelectOnce<kFullSetWithoutRates>(); }
const PageSelect& ErrorSet() { return SelectOnce<kErrorSet>(); }
const PageSelect& LightSet() { return SelectOnce<kLightSet>(); }
const PageSelect& LightIssueSet() { return SelectOnce<kLightIssueSet>(); }
const PageSelect& SortedAnalyticsSet() { return SelectOnce<kSortedAnalyticsSet>(); }

// ---------------------------------------------------------------------------
// Statement texts.

constexpr std::string_view kAnalyticsJoins =
    " FROM scrape_results sr"
    " LEFT JOIN analytics_page_cache ac_gsc ON ac_gsc.property_id = sr.property_id"
    " AND rtrim(ac_gsc.url, '/') = rtrim(sr.url, '/') AND ac_gsc.source = 'gsc'"
    " LEFT JOIN analytics_page_cache ac_ga ON ac_ga.property_id = sr.property_id"
    " AND rtrim(ac_ga.url, '/') = rtrim(sr.url, '/') AND ac_ga.source = 'ga4'";

std::string NonEmptyList(std::string_view column) {
  return Cat(column, " IS NOT NULL AND TRIM(", column, ") != '' AND ", column,
                      " != '[]' AND ", column, " != 'null'");
}

constexpr std::string_view kPropertyColumns =
    "id, uuid, name, url, icon, gsc_site_url, ga_property_id, created_at";

// The page upsert: the written columns of the page table, the key columns
// kept on conflict, the accessibility columns kept when the new ones are
// NULL.
std::string UpsertScrapeResultSQL() {
  const std::vector<const PageColumn*> columns = UpsertColumns();
  std::string sql = "INSERT INTO scrape_results (";
  for (const PageColumn* c : columns) Append(&sql, c->name, ", ");
  sql += "updated_at) VALUES (";
  for (size_t i = 0; i < columns.size(); ++i) sql += "?, ";
  sql += "CURRENT_TIMESTAMP) ON CONFLICT(property_id, url) DO UPDATE SET ";
  for (const PageColumn* c : columns) {
    if (c->write == PageColumnWrite::kKeepWhenNull) {
      Append(&sql, c->name, " = COALESCE(excluded.", c->name, ", scrape_results.", c->name, "), ");
    } else if (c->write == PageColumnWrite::kReplace) {
      Append(&sql, c->name, " = excluded.", c->name, ", ");
    }
  }
  sql += "on_page_recommendations = NULL, updated_at = CURRENT_TIMESTAMP";
  return sql;
}

struct NamedQuery {
  std::string_view name;
  std::string sql;
};

const std::vector<NamedQuery>& NamedQueries() {
  static const std::vector<NamedQuery> queries = [] {
    const std::string seo_errors =
        Cat(NonEmptyList("seo_verification_errors"),
                     " AND seo_verification_errors LIKE '%\"severity\":\"error\"%'");
    const std::string security_errors = NonEmptyList("security_verification_errors");
    std::vector<NamedQuery> q = {
        {"CountScrapeResultsByProperty",
         "SELECT COUNT(*) FROM scrape_results WHERE property_id = ?"},
        {"CountScrapeResultsWithSEOVerificationErrorsByProperty",
         Cat("SELECT COUNT(*) FROM scrape_results WHERE property_id = ? AND ",
                      seo_errors)},
        {"CountScrapeResultsWithSecurityVerificationErrorsByProperty",
         Cat("SELECT COUNT(*) FROM scrape_results WHERE property_id = ? AND ",
                      security_errors)},
        {"CreateProperty",
         Cat("INSERT INTO properties (uuid, name, url, icon) VALUES (?, ?, ?, ?) "
                      "RETURNING ",
                      kPropertyColumns)},
        {"DeleteOldAnalyticsTimeSeries", "DELETE FROM analytics_timeseries_cache WHERE date < ?"},
        {"DeleteProperty", "DELETE FROM properties WHERE id = ?"},
        {"DeleteScrapeResultsByProperty", "DELETE FROM scrape_results WHERE property_id = ?"},
        {"GetAnalyticsCache",
         "SELECT property_id, url, source, clicks, impressions, sessions, page_views, "
         "bounce_rate, avg_session_duration, updated_at FROM analytics_page_cache "
         "WHERE property_id = ? AND source = ?"},
        {"GetAnalyticsTimeSeriesByUrl",
         "SELECT date, clicks, impressions, ctr, position FROM analytics_timeseries_cache "
         "WHERE property_id = ? AND rtrim(url, '/') = rtrim(?3, '/') AND date >= ? "
         "ORDER BY date ASC"},
        {"GetGAReportCache",
         "SELECT payload_json, updated_at FROM ga_report_cache WHERE cache_key = ?"},
        {"GetOnPageRecommendationsCached",
         "SELECT on_page_recommendations FROM scrape_results WHERE id = ?"},
        {"GetProperty", Cat("SELECT ", kPropertyColumns, " FROM properties WHERE id = ?")},
        {"GetScrapeResult",
         Cat("SELECT ", PageSet().SelectList(""), " FROM scrape_results WHERE id = ?")},
        {"GetScrapeResultWithAnalytics",
         Cat("SELECT ", FullAnalyticsSet().SelectList("sr."), kAnalyticsJoins,
                      " WHERE sr.id = ?")},
        {"GetScrapeResultsWithAnalytics",
         Cat("SELECT ", FullAnalyticsSetWithoutRates().SelectList("sr."),
                      kAnalyticsJoins, " WHERE sr.property_id = ? ORDER BY sr.updated_at DESC")},
        {"ListProperties",
         Cat("SELECT ", kPropertyColumns, " FROM properties ORDER BY created_at DESC")},
        {"ListScrapeResultsByProperty",
         Cat("SELECT ", PageSet().SelectList(""),
                      " FROM scrape_results WHERE property_id = ? ORDER BY updated_at DESC "
                      "LIMIT ? OFFSET ?")},
        {"ListScrapeResultsWithAnalyticsByProperty",
         Cat("SELECT ", FullAnalyticsSet().SelectList("sr."), kAnalyticsJoins,
                      " WHERE sr.property_id = ? ORDER BY sr.updated_at DESC LIMIT ? OFFSET ?")},
        {"ListScrapeResultsWithSEOVerificationErrorsByProperty",
         Cat("SELECT ", ErrorSet().SelectList(""),
                      " FROM scrape_results WHERE property_id = ? AND ", seo_errors,
                      " ORDER BY updated_at DESC LIMIT ? OFFSET ?")},
        {"ListScrapeResultsWithSecurityVerificationErrorsByProperty",
         Cat("SELECT ", ErrorSet().SelectList(""),
                      " FROM scrape_results WHERE property_id = ? AND ", security_errors,
                      " ORDER BY updated_at DESC LIMIT ? OFFSET ?")},
        {"UpdateEmbedding", "UPDATE scrape_results SET embedding = ? WHERE id = ?"},
        {"UpdateExtractedEntities", "UPDATE scrape_results SET extracted_entities = ? WHERE id = ?"},
        {"UpdateOnPageRecommendations",
         "UPDATE scrape_results SET on_page_recommendations = ? WHERE id = ?"},
        {"UpdatePropertyIntegrations",
         "UPDATE properties SET gsc_site_url = ?, ga_property_id = ? WHERE id = ?"},
        {"UpdatePropertyName", "UPDATE properties SET name = ? WHERE id = ?"},
        {"UpsertAnalyticsCache",
         "INSERT INTO analytics_page_cache (property_id, url, source, clicks, impressions, "
         "sessions, page_views, bounce_rate, avg_session_duration, updated_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) "
         "ON CONFLICT(property_id, url, source) DO UPDATE SET clicks = excluded.clicks, "
         "impressions = excluded.impressions, sessions = excluded.sessions, "
         "page_views = excluded.page_views, bounce_rate = excluded.bounce_rate, "
         "avg_session_duration = excluded.avg_session_duration, "
         "updated_at = CURRENT_TIMESTAMP"},
        {"UpsertAnalyticsTimeSeries",
         "INSERT INTO analytics_timeseries_cache (property_id, url, date, clicks, impressions, "
         "ctr, position, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) "
         "ON CONFLICT(property_id, url, date) DO UPDATE SET clicks = excluded.clicks, "
         "impressions = excluded.impressions, ctr = excluded.ctr, position = excluded.position, "
         "updated_at = CURRENT_TIMESTAMP"},
        {"UpsertGAReportCache",
         "INSERT INTO ga_report_cache (cache_key, payload_json, updated_at) "
         "VALUES (?, ?, CURRENT_TIMESTAMP) ON CONFLICT(cache_key) DO UPDATE SET "
         "payload_json = excluded.payload_json, updated_at = CURRENT_TIMESTAMP"},
        {"UpsertScrapeResult", UpsertScrapeResultSQL()},
    };
    if (q.size() != Queries::kNumQueries) std::abort();
    return q;
  }();
  return queries;
}

// ---------------------------------------------------------------------------
// Reading helpers.

Property ReadProperty(const Statement& s) {
  Property p;
  p.id = s.ColumnInt64(0);
  p.uuid = s.ColumnText(1);
  p.name = s.ColumnText(2);
  p.url = s.ColumnText(3);
  p.icon = s.ColumnText(4);
  p.gsc_site_url = s.ColumnOptionalText(5);
  p.ga_property_id = s.ColumnOptionalText(6);
  p.created_at = s.ColumnText(7);
  return p;
}

// Steps `s` through its rows, appending read(s) for each.
template <class R, class Read>
absl::Status ReadRows(Statement& s, std::vector<R>* out, Read read) {
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, s.Step());
    if (!has_row) return absl::OkStatus();
    out->push_back(read(s));
  }
}

template <class R>
absl::Status ReadPages(Statement& s, const PageSelect& set, std::vector<R>* out) {
  return ReadRows(s, out, [&set](Statement& st) -> R {
    AnalyticsRow row;
    set.Read(st, &row);
    if constexpr (std::is_same_v<R, AnalyticsRow>) {
      return row;
    } else {
      return static_cast<ScrapeResult&&>(row);
    }
  });
}

absl::Status ReadCount(Statement& s, int64_t* out) {
  RETURN_IF_ERROR(s.StepRow());
  *out = s.ColumnInt64(0);
  return absl::OkStatus();
}

bool IsIDConflict(const absl::Status& status) {
  return absl::StrContains(status.message(), "UNIQUE constraint failed: scrape_results.id");
}

// Binds the written columns of `row`, with `id` in place of row.id.
absl::Status BindUpsert(Statement& s, const ScrapeResult& row, std::string_view id) {
  int index = 1;
  for (const PageColumn* c : UpsertColumns()) {
    if (c->name == "id") {
      RETURN_IF_ERROR(s.BindText(index++, id));
    } else {
      RETURN_IF_ERROR(BindPageColumn(s, index++, *c, row));
    }
  }
  return absl::OkStatus();
}

}  // namespace

// ---------------------------------------------------------------------------
// SQL helpers.

std::string PrepareFTSQuery(std::string_view user_text) {
  std::string out;
  for (std::string_view word : Fields(TrimSpace(user_text))) {
    if (!out.empty()) out.push_back(' ');
    out.push_back('"');
    for (char c : word) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

SQLFilter jsonIssuesWhere(std::string_view column, std::string_view category,
                          std::string_view severity) {
  SQLFilter filter;
  filter.sql = NonEmptyList(column);
  std::vector<std::string> conditions;
  const std::string sev = ToLowerUnicode(TrimSpace(severity));
  constexpr std::string_view kSeverity = "json_extract(je.value, '$.severity')";
  if (sev == "all") {
    // No severity condition.
  } else if (sev == "info" || sev == "warning") {
    conditions.push_back(Cat(kSeverity, " = ?"));
    filter.args.push_back(sev);
  } else if (sev == "improvement" || sev == "improvements") {
    conditions.push_back(Cat(kSeverity, " IN (?, ?)"));
    filter.args.push_back("warning");
    filter.args.push_back("info");
  } else {
    conditions.push_back(Cat(kSeverity, " = ?"));
    filter.args.push_back("error");
  }
  if (!TrimSpace(category).empty()) {
    conditions.push_back("json_extract(je.value, '$.category') = ?");
    filter.args.push_back(std::string(category));
  }
  if (!conditions.empty()) {
    // A stored list that is not valid JSON, or an entry that is not an
    // object, matches nothing instead of failing the whole query.
    Append(&filter.sql, " AND EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(", column,
           ") THEN ", column, " ELSE '[]' END) AS je WHERE je.type = 'object' AND ",
           absl::StrJoin(conditions, " AND "), ")");
  }
  return filter;
}

std::string AnalyticsOrderBy(std::string_view sort_key, std::string_view direction) {
  const std::string_view dir =
      ToLowerASCII(direction) == "asc" ? std::string_view("ASC") : "DESC";
  if (sort_key == "gsc_clicks") return Cat("ac_gsc.clicks ", dir, ", sr.updated_at DESC");
  if (sort_key == "gsc_impressions") {
    return Cat("ac_gsc.impressions ", dir, ", sr.updated_at DESC");
  }
  if (sort_key == "ga_views") return Cat("ac_ga.page_views ", dir, ", sr.updated_at DESC");
  return Cat("sr.updated_at ", dir);
}

std::string AlternatePageID(std::string_view url_id, int64_t property_id) {
  absl::StatusOr<std::string> id = UUIDv5(url_id, std::to_string(property_id));
  // url_id is always a canonical UUID here; fall back to hashing the pair.
  if (!id.ok()) return URLUUID(Cat(property_id, " ", url_id));
  return *std::move(id);
}

absl::Duration UpsertRetryDelay(int retry) {
  if (retry >= 8) return absl::Seconds(2);
  return std::min(absl::Milliseconds(10) * (int64_t{1} << retry), absl::Seconds(2));
}

absl::Status UpsertWithRetry(const ContextPtr& ctx, const Queries& q,
                             const ScrapeResult& params, const SleepFunc& sleep) {
  constexpr int kAttempts = 20;
  absl::Status last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      const absl::Duration delay = UpsertRetryDelay(attempt - 1);
      if (sleep) {
        sleep(delay);
      } else {
        absl::SleepFor(delay);
      }
    }
    last = q.UpsertScrapeResult(ctx, params);
    if (last.ok()) return last;
    const bool busy = absl::StrContains(last.message(), "SQLITE_BUSY") ||
                      absl::StrContains(last.message(), "database is locked");
    if (!busy) return last;
  }
  return last;
}

// ---------------------------------------------------------------------------
// Queries.

std::string_view Queries::QueryName(Name name) { return NamedQueries()[name].name; }

std::string Queries::HandleName(Name name) {
  std::string handle(QueryName(name));
  handle[0] = absl::ascii_tolower(handle[0]);
  return handle + "Stmt";
}

const std::string& Queries::QuerySQL(Name name) { return NamedQueries()[name].sql; }

Queries::Queries(Database* db) : db_(db) {}

Queries::Queries(Database* db, Transaction* tx) : db_(db), tx_(tx) {}

absl::StatusOr<std::unique_ptr<Queries>> Queries::Prepare(const ContextPtr& ctx, Database* db) {
  if (db == nullptr) return absl::FailedPreconditionError("sql: no database");
  std::unique_ptr<Queries> q(new Queries(db));
  ASSIGN_OR_RETURN(Lease lease, db->Acquire(ctx));
  for (int i = 0; i < kNumQueries; ++i) {
    const Name name = static_cast<Name>(i);
    absl::StatusOr<Statement*> stmt = lease->Cached(QuerySQL(name));
    if (!stmt.ok()) {
      return Wrap(stmt.status(), Cat("error preparing query ", QueryName(name)));
    }
    q->prepared_[i].store(true);
  }
  return q;
}

std::unique_ptr<Queries> Queries::WithTx(Transaction* tx) const {
  std::unique_ptr<Queries> q(new Queries(db_, tx));
  for (int i = 0; i < kNumQueries; ++i) q->prepared_[i].store(prepared_[i].load());
  return q;
}

absl::Status Queries::Close() {
  for (std::atomic<bool>& handle : prepared_) handle.store(false);
  return absl::OkStatus();
}

bool Queries::HasHandle(Name name) const { return prepared_[name].load(); }

absl::Status Queries::Run(const ContextPtr& ctx, std::string_view sql, bool cached,
                          absl::FunctionRef<absl::Status(Connection&, Statement&)> fn) const {
  Lease lease;
  Connection* conn = nullptr;
  if (tx_ != nullptr) {
    conn = &tx_->conn();
  } else {
    if (db_ == nullptr) return absl::FailedPreconditionError("sql: no database");
    ASSIGN_OR_RETURN(lease, db_->Acquire(ctx));
    conn = &*lease;
  }
  if (cached) {
    ASSIGN_OR_RETURN(Statement * stmt, conn->Cached(sql));
    absl::Status status = fn(*conn, *stmt);
    stmt->Reset().IgnoreError();
    return status;
  }
  ASSIGN_OR_RETURN(Statement stmt, Statement::Prepare(conn->handle(), sql));
  return fn(*conn, stmt);
}

absl::Status Queries::RunNamed(const ContextPtr& ctx, Name name,
                               absl::FunctionRef<absl::Status(Connection&, Statement&)> fn) const {
  return Run(ctx, QuerySQL(name), prepared_[name].load(), fn);
}

// --- Named queries ------------------------------------------------------------

#define ORBISK_COUNT_QUERY(Method, Id)                                              \
  absl::StatusOr<int64_t> Queries::Method(const ContextPtr& ctx, int64_t property_id) \
      const {                                                                       \
    int64_t n = 0;                                                                  \
    RETURN_IF_ERROR(RunNamed(ctx, Id, [&](Connection&, Statement& s) {              \
      RETURN_IF_ERROR(s.BindAll(property_id));                                      \
      return ReadCount(s, &n);                                                      \
    }));                                                                            \
    return n;                                                                       \
  }

ORBISK_COUNT_QUERY(CountScrapeResultsByProperty, kCountScrapeResultsByProperty)
ORBISK_COUNT_QUERY(CountScrapeResultsWithSEOVerificationErrorsByProperty,
                   kCountScrapeResultsWithSEOVerificationErrorsByProperty)
ORBISK_COUNT_QUERY(CountScrapeResultsWithSecurityVerificationErrorsByProperty,
                   kCountScrapeResultsWithSecurityVerificationErrorsByProperty)
#undef ORBISK_COUNT_QUERY

absl::StatusOr<Property> Queries::CreateProperty(const ContextPtr& ctx,
                                                 const CreatePropertyParams& params) const {
  Property p;
  RETURN_IF_ERROR(RunNamed(ctx, kCreateProperty, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(params.uuid, params.name, params.url, params.icon));
    RETURN_IF_ERROR(s.StepRow());
    p = ReadProperty(s);
    // Finish the statement so the insert is complete before returning.
    ASSIGN_OR_RETURN(bool more, s.Step());
    (void)more;
    return absl::OkStatus();
  }));
  return p;
}

absl::Status Queries::DeleteOldAnalyticsTimeSeries(const ContextPtr& ctx,
                                                   std::string_view date) const {
  return RunNamed(ctx, kDeleteOldAnalyticsTimeSeries, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(date));
    return s.Exec();
  });
}

absl::Status Queries::DeleteProperty(const ContextPtr& ctx, int64_t id) const {
  return RunNamed(ctx, kDeleteProperty, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(id));
    return s.Exec();
  });
}

absl::Status Queries::DeleteScrapeResultsByProperty(const ContextPtr& ctx,
                                                    int64_t property_id) const {
  return RunNamed(ctx, kDeleteScrapeResultsByProperty, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(property_id));
    return s.Exec();
  });
}

absl::StatusOr<std::vector<AnalyticsPageCache>> Queries::GetAnalyticsCache(
    const ContextPtr& ctx, int64_t property_id, std::string_view source) const {
  std::vector<AnalyticsPageCache> rows;
  RETURN_IF_ERROR(RunNamed(ctx, kGetAnalyticsCache, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(property_id, source));
    return ReadRows(s, &rows, [](Statement& row) {
      AnalyticsPageCache r;
      r.property_id = row.ColumnInt64(0);
      r.url = row.ColumnText(1);
      r.source = row.ColumnText(2);
      r.clicks = row.ColumnOptionalInt64(3);
      r.impressions = row.ColumnOptionalInt64(4);
      r.sessions = row.ColumnOptionalInt64(5);
      r.page_views = row.ColumnOptionalInt64(6);
      r.bounce_rate = row.ColumnOptionalDouble(7);
      r.avg_session_duration = row.ColumnOptionalDouble(8);
      r.updated_at = row.ColumnText(9);
      return r;
    });
  }));
  return rows;
}

absl::StatusOr<std::vector<GetAnalyticsTimeSeriesByUrlRow>> Queries::GetAnalyticsTimeSeriesByUrl(
    const ContextPtr& ctx, const GetAnalyticsTimeSeriesByUrlParams& params) const {
  std::vector<GetAnalyticsTimeSeriesByUrlRow> rows;
  RETURN_IF_ERROR(RunNamed(ctx, kGetAnalyticsTimeSeriesByUrl, [&](Connection&, Statement& s) {
    // The URL placeholder is numbered ?3, so the date takes number 4 and no
    // placeholder has number 2.
    RETURN_IF_ERROR(s.BindInt64(1, params.property_id));
    RETURN_IF_ERROR(s.BindText(3, params.url));
    RETURN_IF_ERROR(s.BindText(4, params.date));
    return ReadRows(s, &rows, [](Statement& row) {
      GetAnalyticsTimeSeriesByUrlRow r;
      r.date = row.ColumnText(0);
      r.clicks = row.ColumnOptionalInt64(1);
      r.impressions = row.ColumnOptionalInt64(2);
      r.ctr = row.ColumnOptionalDouble(3);
      r.position = row.ColumnOptionalDouble(4);
      return r;
    });
  }));
  return rows;
}

absl::StatusOr<GetGAReportCacheRow> Queries::GetGAReportCache(const ContextPtr& ctx,
                                                              std::string_view cache_key) const {
  GetGAReportCacheRow row;
  RETURN_IF_ERROR(RunNamed(ctx, kGetGAReportCache, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(cache_key));
    RETURN_IF_ERROR(s.StepRow());
    row.payload_json = s.ColumnText(0);
    row.updated_at = s.ColumnText(1);
    return absl::OkStatus();
  }));
  return row;
}

absl::StatusOr<NullString> Queries::GetOnPageRecommendationsCached(const ContextPtr& ctx,
                                                                   std::string_view id) const {
  NullString value;
  RETURN_IF_ERROR(RunNamed(ctx, kGetOnPageRecommendationsCached, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(id));
    RETURN_IF_ERROR(s.StepRow());
    value = s.ColumnOptionalText(0);
    return absl::OkStatus();
  }));
  return value;
}

absl::StatusOr<Property> Queries::GetProperty(const ContextPtr& ctx, int64_t id) const {
  Property p;
  RETURN_IF_ERROR(RunNamed(ctx, kGetProperty, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(id));
    RETURN_IF_ERROR(s.StepRow());
    p = ReadProperty(s);
    return absl::OkStatus();
  }));
  return p;
}

absl::StatusOr<ScrapeResult> Queries::GetScrapeResult(const ContextPtr& ctx,
                                                      std::string_view id) const {
  std::vector<ScrapeResult> rows;
  RETURN_IF_ERROR(RunNamed(ctx, kGetScrapeResult, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(id));
    return ReadPages(s, PageSet(), &rows);
  }));
  if (rows.empty()) return NoRowsError();
  return std::move(rows.front());
}

absl::StatusOr<AnalyticsRow> Queries::GetScrapeResultWithAnalytics(const ContextPtr& ctx,
                                                                   std::string_view id) const {
  std::vector<AnalyticsRow> rows;
  RETURN_IF_ERROR(RunNamed(ctx, kGetScrapeResultWithAnalytics, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(id));
    return ReadPages(s, FullAnalyticsSet(), &rows);
  }));
  if (rows.empty()) return NoRowsError();
  return std::move(rows.front());
}

absl::StatusOr<std::vector<AnalyticsRow>> Queries::GetScrapeResultsWithAnalytics(
    const ContextPtr& ctx, int64_t property_id) const {
  std::vector<AnalyticsRow> rows;
  RETURN_IF_ERROR(RunNamed(ctx, kGetScrapeResultsWithAnalytics, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(property_id));
    return ReadPages(s, FullAnalyticsSetWithoutRates(), &rows);
  }));
  return rows;
}

absl::StatusOr<std::vector<Property>> Queries::ListProperties(const ContextPtr& ctx) const {
  std::vector<Property> rows;
  RETURN_IF_ERROR(RunNamed(ctx, kListProperties, [&](Connection&, Statement& s) {
    return ReadRows(s, &rows, ReadProperty);
  }));
  return rows;
}

absl::StatusOr<std::vector<ScrapeResult>> Queries::ListScrapeResultsByProperty(
    const ContextPtr& ctx, int64_t property_id, int64_t limit, int64_t offset) const {
  std::vector<ScrapeResult> rows;
  RETURN_IF_ERROR(RunNamed(ctx, kListScrapeResultsByProperty, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(property_id, limit, offset));
    return ReadPages(s, PageSet(), &rows);
  }));
  return rows;
}

absl::StatusOr<std::vector<AnalyticsRow>> Queries::ListScrapeResultsWithAnalyticsByProperty(
    const ContextPtr& ctx, int64_t property_id, int64_t limit, int64_t offset) const {
  std::vector<AnalyticsRow> rows;
  RETURN_IF_ERROR(
      RunNamed(ctx, kListScrapeResultsWithAnalyticsByProperty, [&](Connection&, Statement& s) {
        RETURN_IF_ERROR(s.BindAll(property_id, limit, offset));
        return ReadPages(s, FullAnalyticsSet(), &rows);
      }));
  return rows;
}

absl::StatusOr<std::vector<ScrapeResult>>
Queries::ListScrapeResultsWithSEOVerificationErrorsByProperty(const ContextPtr& ctx,
                                                              int64_t property_id, int64_t limit,
                                                              int64_t offset) const {
  std::vector<ScrapeResult> rows;
  RETURN_IF_ERROR(RunNamed(ctx, kListScrapeResultsWithSEOVerificationErrorsByProperty,
                           [&](Connection&, Statement& s) {
                             RETURN_IF_ERROR(s.BindAll(property_id, limit, offset));
                             return ReadPages(s, ErrorSet(), &rows);
                           }));
  return rows;
}

absl::StatusOr<std::vector<ScrapeResult>>
Queries::ListScrapeResultsWithSecurityVerificationErrorsByProperty(const ContextPtr& ctx,
                                                                   int64_t property_id,
                                                                   int64_t limit,
                                                                   int64_t offset) const {
  std::vector<ScrapeResult> rows;
  RETURN_IF_ERROR(RunNamed(ctx, kListScrapeResultsWithSecurityVerificationErrorsByProperty,
                           [&](Connection&, Statement& s) {
                             RETURN_IF_ERROR(s.BindAll(property_id, limit, offset));
                             return ReadPages(s, ErrorSet(), &rows);
                           }));
  return rows;
}

#define ORBISK_UPDATE_PAGE_QUERY(Method, Id)                                            \
  absl::Status Queries::Method(const ContextPtr& ctx, const NullString& value,          \
                               std::string_view id) const {                             \
    return RunNamed(ctx, Id, [&](Connection&, Statement& s) {                           \
      RETURN_IF_ERROR(s.BindAll(value, id));                                            \
      return s.Exec();                                                                  \
    });                                                                                 \
  }

ORBISK_UPDATE_PAGE_QUERY(UpdateEmbedding, kUpdateEmbedding)
ORBISK_UPDATE_PAGE_QUERY(UpdateExtractedEntities, kUpdateExtractedEntities)
ORBISK_UPDATE_PAGE_QUERY(UpdateOnPageRecommendations, kUpdateOnPageRecommendations)
#undef ORBISK_UPDATE_PAGE_QUERY

absl::Status Queries::UpdatePropertyIntegrations(const ContextPtr& ctx,
                                                 const NullString& gsc_site_url,
                                                 const NullString& ga_property_id,
                                                 int64_t id) const {
  return RunNamed(ctx, kUpdatePropertyIntegrations, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(gsc_site_url, ga_property_id, id));
    return s.Exec();
  });
}

absl::Status Queries::UpdatePropertyName(const ContextPtr& ctx, std::string_view name,
                                         int64_t id) const {
  return RunNamed(ctx, kUpdatePropertyName, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(name, id));
    return s.Exec();
  });
}

absl::Status Queries::UpsertAnalyticsCache(const ContextPtr& ctx,
                                           const UpsertAnalyticsCacheParams& p) const {
  return RunNamed(ctx, kUpsertAnalyticsCache, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(p.property_id, p.url, p.source, p.clicks, p.impressions,
                              p.sessions, p.page_views, p.bounce_rate, p.avg_session_duration));
    return s.Exec();
  });
}

absl::Status Queries::UpsertAnalyticsTimeSeries(const ContextPtr& ctx,
                                                const UpsertAnalyticsTimeSeriesParams& p) const {
  return RunNamed(ctx, kUpsertAnalyticsTimeSeries, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(
        s.BindAll(p.property_id, p.url, p.date, p.clicks, p.impressions, p.ctr, p.position));
    return s.Exec();
  });
}

absl::Status Queries::UpsertGAReportCache(const ContextPtr& ctx, std::string_view cache_key,
                                          std::string_view payload_json) const {
  return RunNamed(ctx, kUpsertGAReportCache, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(cache_key, payload_json));
    return s.Exec();
  });
}

absl::Status Queries::UpsertScrapeResult(const ContextPtr& ctx,
                                         const ScrapeResult& params) const {
  return RunNamed(ctx, kUpsertScrapeResult, [&](Connection& conn, Statement& s) {
    RETURN_IF_ERROR(BindUpsert(s, params, params.id));
    absl::Status status = s.Exec();
    if (status.ok() || !IsIDConflict(status)) return status;
    // The URL's id is taken. When another property's row holds it, store
    // this property's row under its own derived id.
    ASSIGN_OR_RETURN(Statement * owner,
                     conn.Cached("SELECT property_id FROM scrape_results WHERE id = ?"));
    RETURN_IF_ERROR(owner->BindAll(params.id));
    absl::StatusOr<bool> found = owner->Step();
    const bool other_property = found.ok() && *found && owner->ColumnInt64(0) != params.property_id;
    owner->Reset().IgnoreError();
    if (!other_property) return status;
    RETURN_IF_ERROR(s.Reset());
    RETURN_IF_ERROR(BindUpsert(s, params, AlternatePageID(params.id, params.property_id)));
    return s.Exec();
  });
}

// --- Further queries ------------------------------------------------------------

namespace {

// The full-text index drives both searches: CROSS JOIN keeps it as the
// outer loop, so only the matching pages are read. Left to itself the
// planner walks every page of the property and runs the match once per page,
// which takes seconds on a large site.
std::string SearchSQL() {
  return Cat("SELECT ", LightSet().SelectList("sr."),
                      " FROM scrape_results_fts CROSS JOIN scrape_results sr "
                      "ON scrape_results_fts.rowid = sr.rowid "
                      "WHERE scrape_results_fts MATCH ? AND sr.property_id = ? "
                      "ORDER BY scrape_results_fts.rank LIMIT ? OFFSET ?");
}

constexpr std::string_view kCountSearchSQL =
    "SELECT COUNT(*) FROM scrape_results_fts CROSS JOIN scrape_results sr "
    "ON scrape_results_fts.rowid = sr.rowid "
    "WHERE scrape_results_fts MATCH ? AND sr.property_id = ?";

absl::Status BindFilterArgs(Statement& s, int first_index, const SQLFilter& filter) {
  for (size_t i = 0; i < filter.args.size(); ++i) {
    RETURN_IF_ERROR(s.BindText(first_index + static_cast<int>(i), filter.args[i]));
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::vector<ScrapeResult>> Queries::SearchScrapeResultsByProperty(
    const ContextPtr& ctx, std::string_view match, int64_t property_id, int64_t limit,
    int64_t offset) const {
  static const std::string sql = SearchSQL();
  std::vector<ScrapeResult> rows;
  RETURN_IF_ERROR(Run(ctx, sql, true, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(match, property_id, limit, offset));
    return ReadPages(s, LightSet(), &rows);
  }));
  return rows;
}

absl::StatusOr<int64_t> Queries::CountSearchScrapeResultsByProperty(const ContextPtr& ctx,
                                                                    std::string_view match,
                                                                    int64_t property_id) const {
  int64_t n = 0;
  RETURN_IF_ERROR(Run(ctx, kCountSearchSQL, true, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(match, property_id));
    return ReadCount(s, &n);
  }));
  return n;
}

absl::StatusOr<std::vector<AnalyticsRow>> Queries::ListScrapeResultsWithAnalyticsByPropertySorted(
    const ContextPtr& ctx, int64_t property_id, int64_t limit, int64_t offset,
    std::string_view sort_key, std::string_view direction) const {
  // Only the fixed ORDER BY fragments vary, so the text is one of a few.
  const std::string sql = Cat(
      "SELECT ", SortedAnalyticsSet().SelectList("sr."), kAnalyticsJoins,
      " WHERE sr.property_id = ? ORDER BY ", AnalyticsOrderBy(sort_key, direction),
      " LIMIT ? OFFSET ?");
  std::vector<AnalyticsRow> rows;
  RETURN_IF_ERROR(Run(ctx, sql, true, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindAll(property_id, limit, offset));
    return ReadPages(s, SortedAnalyticsSet(), &rows);
  }));
  return rows;
}

absl::StatusOr<std::vector<ListUrlsAndErrorsByPropertyRow>> Queries::ListUrlsAndErrorsByProperty(
    const ContextPtr& ctx, int64_t property_id, int64_t limit) const {
  std::vector<ListUrlsAndErrorsByPropertyRow> rows;
  RETURN_IF_ERROR(Run(ctx,
                      "SELECT url, seo_verification_errors, security_verification_errors, "
                      "jsonld_json FROM scrape_results WHERE property_id = ? ORDER BY url LIMIT ?",
                      true, [&](Connection&, Statement& s) {
                        RETURN_IF_ERROR(s.BindAll(property_id, limit));
                        return ReadRows(s, &rows, [](Statement& row) {
                          ListUrlsAndErrorsByPropertyRow r;
                          r.url = row.ColumnText(0);
                          r.seo_verification_errors = row.ColumnOptionalText(1);
                          r.security_verification_errors = row.ColumnOptionalText(2);
                          r.jsonld_json = row.ColumnOptionalText(3);
                          return r;
                        });
                      }));
  return rows;
}

namespace {

// The figures of one analytics_page_cache row.
struct CachedFigures {
  std::string url;
  NullInt64 clicks, impressions, sessions, page_views;
  NullDouble bounce_rate, avg_session_duration;
};

std::string_view TrimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// The row of `rows` (one URL when trailing slashes are ignored) a page at
// `url` takes: the exact URL, else the first.
const CachedFigures* PickFigures(const std::vector<CachedFigures>& rows, std::string_view url) {
  for (const CachedFigures& f : rows) {
    if (f.url == url) return &f;
  }
  return rows.empty() ? nullptr : &rows.front();
}

}  // namespace

absl::Status Queries::ForEachScrapeResultWithAnalyticsByProperty(
    const ContextPtr& ctx, int64_t property_id,
    absl::FunctionRef<absl::Status(const AnalyticsRow&)> fn) const {
  // The cache is read first, into memory (a few hundred bytes a row), and
  // matched to each page by its URL: a join on trimmed URLs cannot use an
  // index and would read the property's cache rows once per page.
  absl::flat_hash_map<std::string, std::vector<CachedFigures>> gsc, ga4;
  RETURN_IF_ERROR(Run(
      ctx,
      "SELECT url, source, clicks, impressions, sessions, page_views, bounce_rate, "
      "avg_session_duration FROM analytics_page_cache WHERE property_id = ? "
      "AND source IN ('gsc', 'ga4') ORDER BY url",
      true, [&](Connection&, Statement& s) -> absl::Status {
        RETURN_IF_ERROR(s.BindAll(property_id));
        for (;;) {
          ASSIGN_OR_RETURN(bool has_row, s.Step());
          if (!has_row) return absl::OkStatus();
          CachedFigures f;
          f.url = s.ColumnText(0);
          f.clicks = s.ColumnOptionalInt64(2);
          f.impressions = s.ColumnOptionalInt64(3);
          f.sessions = s.ColumnOptionalInt64(4);
          f.page_views = s.ColumnOptionalInt64(5);
          f.bounce_rate = s.ColumnOptionalDouble(6);
          f.avg_session_duration = s.ColumnOptionalDouble(7);
          auto& by_url = s.ColumnText(1) == "gsc" ? gsc : ga4;
          std::string key(TrimTrailingSlashes(f.url));
          by_url[key].push_back(std::move(f));
        }
      }));

  // The page columns of the full set; the figures are filled from the maps.
  static const std::string* const kSQL = new std::string(Cat(
      "SELECT ", FullAnalyticsSet().SelectList("sr."),
      " FROM scrape_results sr"
      " LEFT JOIN (SELECT NULL AS clicks, NULL AS impressions, NULL AS sessions,"
      " NULL AS page_views, NULL AS bounce_rate, NULL AS avg_session_duration) ac_gsc ON 1"
      " LEFT JOIN (SELECT NULL AS clicks, NULL AS impressions, NULL AS sessions,"
      " NULL AS page_views, NULL AS bounce_rate, NULL AS avg_session_duration) ac_ga ON 1"
      " WHERE sr.property_id = ? ORDER BY sr.updated_at DESC"));
  return Run(ctx, *kSQL, false, [&](Connection& conn, Statement& s) -> absl::Status {
    // Every page is read once: a large page cache would only turn each page
    // read into a fresh allocation, and a memory map would keep every page
    // of the file read so far resident.
    constexpr int64_t kScanCacheKiB = 2000;
    const int64_t restore_kib = db_ != nullptr ? db_->settings().cache_size_kb : 0;
    const int64_t restore_mmap = db_ != nullptr ? db_->settings().mmap_size_bytes : 0;
    const bool shrink = restore_kib > kScanCacheKiB && tx_ == nullptr;
    if (shrink) (void)conn.Exec(absl::StrCat("PRAGMA cache_size = -", kScanCacheKiB));
    if (restore_mmap > 0 && tx_ == nullptr) (void)conn.Exec("PRAGMA mmap_size = 0");
    absl::Status status = [&]() -> absl::Status {
      RETURN_IF_ERROR(s.BindAll(property_id));
      AnalyticsRow row;
      for (;;) {
        ASSIGN_OR_RETURN(bool has_row, s.Step());
        if (!has_row) return absl::OkStatus();
        FullAnalyticsSet().Read(s, &row);
        const std::string_view key = TrimTrailingSlashes(row.url);
        if (auto it = gsc.find(AV(key)); it != gsc.end()) {
          const CachedFigures* f = PickFigures(it->second, row.url);
          row.gsc_clicks = f->clicks;
          row.gsc_impressions = f->impressions;
        }
        if (auto it = ga4.find(AV(key)); it != ga4.end()) {
          const CachedFigures* f = PickFigures(it->second, row.url);
          row.ga_sessions = f->sessions;
          row.ga_page_views = f->page_views;
          row.ga_bounce_rate = f->bounce_rate;
          row.ga_avg_session_duration = f->avg_session_duration;
        }
        RETURN_IF_ERROR(fn(row));
      }
    }();
    if (shrink) (void)conn.Exec(absl::StrCat("PRAGMA cache_size = -", restore_kib));
    if (restore_mmap > 0 && tx_ == nullptr) {
      (void)conn.Exec(absl::StrCat("PRAGMA mmap_size = ", restore_mmap));
    }
    return status;
  });
}

absl::StatusOr<std::string> Queries::GetScrapeResultIDByPropertyAndURL(
    const ContextPtr& ctx, int64_t property_id, std::string_view url) const {
  std::string id;
  RETURN_IF_ERROR(Run(ctx,
                      "SELECT id FROM scrape_results WHERE property_id = ? "
                      "AND rtrim(url, '/') = rtrim(?, '/') LIMIT 1",
                      true, [&](Connection&, Statement& s) {
                        RETURN_IF_ERROR(s.BindAll(property_id, url));
                        RETURN_IF_ERROR(s.StepRow());
                        id = s.ColumnText(0);
                        return absl::OkStatus();
                      }));
  return id;
}

namespace {

// A light-set listing and its count over one WHERE clause. Each reads
// every page of the property (the listing to sort them), so both run as
// scans.
struct LinkReport {
  std::string list_sql;
  std::string count_sql;
  int property_binds;  // the property id is bound this many times
};

LinkReport MakeLinkReport(std::string_view where, std::string_view order, int property_binds) {
  return {Cat("SELECT ", LightSet().SelectList(""), " FROM scrape_results WHERE ", where,
                       " ORDER BY ", order, " LIMIT ? OFFSET ?"),
          Cat("SELECT COUNT(*) FROM scrape_results WHERE ", where), property_binds};
}

const LinkReport& BrokenLinks() {
  static const LinkReport r = MakeLinkReport(
      "property_id = ? AND (status_code >= 400 OR status_code IS NULL)", "status_code ASC, url ASC",
      1);
  return r;
}
const LinkReport& Redirects() {
  static const LinkReport r =
      MakeLinkReport("property_id = ? AND redirect_count > 0", "redirect_count DESC, url ASC", 1);
  return r;
}
const LinkReport& Orphans() {
  static const LinkReport r = MakeLinkReport(
      // NOT EXISTS probes the link index once per page; NOT IN would first
      // gather every link target of the property (to_url is never NULL, so
      // both mean the same).
      "property_id = ? AND NOT EXISTS (SELECT 1 FROM page_links pl WHERE pl.property_id = ? "
      "AND pl.to_url = scrape_results.url)",
      "url ASC", 2);
  return r;
}

absl::Status BindReport(Statement& s, const LinkReport& r, int64_t property_id) {
  for (int i = 1; i <= r.property_binds; ++i) RETURN_IF_ERROR(s.BindInt64(i, property_id));
  return absl::OkStatus();
}

}  // namespace

#define ORBISK_LINK_REPORT(ListMethod, CountMethod, Report)                                  \
  absl::StatusOr<std::vector<ScrapeResult>> Queries::ListMethod(                             \
      const ContextPtr& ctx, int64_t property_id, int64_t limit, int64_t offset) const {    \
    const LinkReport& r = Report();                                                          \
    std::vector<ScrapeResult> rows;                                                          \
    RETURN_IF_ERROR(Run(ctx, r.list_sql, true, [&](Connection& conn, Statement& s) {        \
      ScanCache scan(conn);                                                                  \
      RETURN_IF_ERROR(BindReport(s, r, property_id));                                        \
      RETURN_IF_ERROR(s.BindInt64(r.property_binds + 1, limit));                             \
      RETURN_IF_ERROR(s.BindInt64(r.property_binds + 2, offset));                            \
      return ReadPages(s, LightSet(), &rows);                                                \
    }));                                                                                     \
    return rows;                                                                             \
  }                                                                                          \
  absl::StatusOr<int64_t> Queries::CountMethod(const ContextPtr& ctx, int64_t property_id)   \
      const {                                                                                \
    const LinkReport& r = Report();                                                          \
    int64_t n = 0;                                                                           \
    RETURN_IF_ERROR(Run(ctx, r.count_sql, true, [&](Connection& conn, Statement& s) {       \
      ScanCache scan(conn);                                                                  \
      RETURN_IF_ERROR(BindReport(s, r, property_id));                                        \
      return ReadCount(s, &n);                                                               \
    }));                                                                                     \
    return n;                                                                                \
  }

ORBISK_LINK_REPORT(ListBrokenLinksByProperty, CountBrokenLinksByProperty, BrokenLinks)
ORBISK_LINK_REPORT(ListRedirectsByProperty, CountRedirectsByProperty, Redirects)
ORBISK_LINK_REPORT(ListOrphanPagesByProperty, CountOrphanPagesByProperty, Orphans)
#undef ORBISK_LINK_REPORT

namespace {

absl::Status ReadNonEmptyTexts(Statement& s, std::vector<std::string>* out) {
  for (;;) {
    ASSIGN_OR_RETURN(bool has_row, s.Step());
    if (!has_row) return absl::OkStatus();
    std::string text = s.ColumnText(0);
    if (!text.empty()) out->push_back(std::move(text));
  }
}

}  // namespace

absl::StatusOr<std::vector<std::string>> Queries::ListDistinctScrapedURLsByProperty(
    const ContextPtr& ctx, int64_t property_id) const {
  std::vector<std::string> urls;
  RETURN_IF_ERROR(Run(ctx, "SELECT DISTINCT url FROM scrape_results WHERE property_id = ?", true,
                      [&](Connection&, Statement& s) {
                        RETURN_IF_ERROR(s.BindAll(property_id));
                        return ReadNonEmptyTexts(s, &urls);
                      }));
  return urls;
}

absl::StatusOr<std::vector<ScrapeResult>> Queries::ListCoveragePagesByProperty(
    const ContextPtr& ctx, int64_t property_id, int64_t limit) const {
  std::vector<ScrapeResult> rows;
  RETURN_IF_ERROR(Run(ctx,
                      "SELECT id, url, title, status_code, x_robots_tag, jsonld_json, "
                      "seo_verification_errors, security_verification_errors "
                      "FROM scrape_results WHERE property_id = ? "
                      "ORDER BY updated_at DESC LIMIT ?",
                      true, [&](Connection&, Statement& s) {
                        RETURN_IF_ERROR(s.BindAll(property_id, limit));
                        while (true) {
                          ASSIGN_OR_RETURN(bool more, s.Step());
                          if (!more) return absl::OkStatus();
                          ScrapeResult& r = rows.emplace_back();
                          r.property_id = property_id;
                          r.id = s.ColumnText(0);
                          r.url = s.ColumnText(1);
                          r.title = s.ColumnOptionalText(2);
                          r.status_code = s.ColumnOptionalInt64(3);
                          r.x_robots_tag = s.ColumnOptionalText(4);
                          r.jsonld_json = s.ColumnOptionalText(5);
                          r.seo_verification_errors = s.ColumnOptionalText(6);
                          r.security_verification_errors = s.ColumnOptionalText(7);
                        }
                      }));
  return rows;
}

absl::StatusOr<std::vector<std::string>> Queries::ListDistinctSitemapURLsByProperty(
    const ContextPtr& ctx, int64_t property_id) const {
  std::vector<std::string> urls;
  RETURN_IF_ERROR(Run(ctx,
                      "SELECT DISTINCT su.url FROM sitemap_urls su "
                      "JOIN sitemaps s ON su.sitemap_id = s.id WHERE s.property_id = ?",
                      true, [&](Connection&, Statement& s) {
                        RETURN_IF_ERROR(s.BindAll(property_id));
                        return ReadNonEmptyTexts(s, &urls);
                      }));
  return urls;
}

namespace {

constexpr std::string_view kSEOColumn = "sr.seo_verification_errors";
constexpr std::string_view kSecurityColumn = "sr.security_verification_errors";

}  // namespace

absl::StatusOr<int64_t> Queries::CountScrapeResultsWithSEOVerificationIssuesByProperty(
    const ContextPtr& ctx, int64_t property_id, std::string_view category,
    std::string_view severity) const {
  const SQLFilter filter = jsonIssuesWhere(kSEOColumn, category, severity);
  const std::string sql = Cat(
      "SELECT COUNT(*) FROM scrape_results sr WHERE sr.property_id = ? AND ", filter.sql);
  int64_t n = 0;
  RETURN_IF_ERROR(Run(ctx, sql, true, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindInt64(1, property_id));
    RETURN_IF_ERROR(BindFilterArgs(s, 2, filter));
    return ReadCount(s, &n);
  }));
  return n;
}

absl::StatusOr<std::vector<ScrapeResult>>
Queries::ListScrapeResultsWithSEOVerificationIssuesByProperty(const ContextPtr& ctx,
                                                              int64_t property_id,
                                                              std::string_view category,
                                                              std::string_view severity,
                                                              int64_t limit,
                                                              int64_t offset) const {
  const SQLFilter filter = jsonIssuesWhere(kSEOColumn, category, severity);
  const std::string sql =
      Cat("SELECT ", LightIssueSet().SelectList("sr."),
                   " FROM scrape_results sr WHERE sr.property_id = ? AND ", filter.sql,
                   " ORDER BY sr.updated_at DESC LIMIT ? OFFSET ?");
  std::vector<ScrapeResult> rows;
  RETURN_IF_ERROR(Run(ctx, sql, true, [&](Connection&, Statement& s) {
    const int n = static_cast<int>(filter.args.size());
    RETURN_IF_ERROR(s.BindInt64(1, property_id));
    RETURN_IF_ERROR(BindFilterArgs(s, 2, filter));
    RETURN_IF_ERROR(s.BindInt64(n + 2, limit));
    RETURN_IF_ERROR(s.BindInt64(n + 3, offset));
    return ReadPages(s, LightIssueSet(), &rows);
  }));
  return rows;
}

absl::StatusOr<int64_t> Queries::CountScrapeResultsWithSecurityVerificationIssuesByProperty(
    const ContextPtr& ctx, int64_t property_id, std::string_view severity) const {
  const SQLFilter filter = jsonIssuesWhere(kSecurityColumn, "", severity);
  const std::string sql = Cat(
      "SELECT COUNT(*) FROM scrape_results sr WHERE sr.property_id = ? AND ", filter.sql);
  int64_t n = 0;
  RETURN_IF_ERROR(Run(ctx, sql, true, [&](Connection&, Statement& s) {
    RETURN_IF_ERROR(s.BindInt64(1, property_id));
    RETURN_IF_ERROR(BindFilterArgs(s, 2, filter));
    return ReadCount(s, &n);
  }));
  return n;
}

absl::StatusOr<std::vector<ScrapeResult>>
Queries::ListScrapeResultsWithSecurityVerificationIssuesByProperty(const ContextPtr& ctx,
                                                                   int64_t property_id,
                                                                   std::string_view severity,
                                                                   int64_t limit,
                                                                   int64_t offset) const {
  const SQLFilter filter = jsonIssuesWhere(kSecurityColumn, "", severity);
  const std::string sql =
      Cat("SELECT ", LightIssueSet().SelectList("sr."),
                   " FROM scrape_results sr WHERE sr.property_id = ? AND ", filter.sql,
                   " ORDER BY sr.updated_at DESC LIMIT ? OFFSET ?");
  std::vector<ScrapeResult> rows;
  RETURN_IF_ERROR(Run(ctx, sql, true, [&](Connection&, Statement& s) {
    const int n = static_cast<int>(filter.args.size());
    RETURN_IF_ERROR(s.BindInt64(1, property_id));
    RETURN_IF_ERROR(BindFilterArgs(s, 2, filter));
    RETURN_IF_ERROR(s.BindInt64(n + 2, limit));
    RETURN_IF_ERROR(s.BindInt64(n + 3, offset));
    return ReadPages(s, LightIssueSet(), &rows);
  }));
  return rows;
}

absl::StatusOr<std::vector<ScrapeResultJSONLDRow>> Queries::ListScrapeResultJSONLDByProperty(
    const ContextPtr& ctx, int64_t property_id, int64_t limit, int64_t offset) const {
  std::vector<ScrapeResultJSONLDRow> rows;
  RETURN_IF_ERROR(Run(ctx,
                      "SELECT id, url, title, jsonld_json FROM scrape_results "
                      "WHERE property_id = ? ORDER BY updated_at DESC LIMIT ? OFFSET ?",
                      true, [&](Connection&, Statement& s) {
                        RETURN_IF_ERROR(s.BindAll(property_id, limit, offset));
                        return ReadRows(s, &rows, [](Statement& row) {
                          ScrapeResultJSONLDRow r;
                          r.id = row.ColumnText(0);
                          r.url = row.ColumnText(1);
                          r.title = row.ColumnOptionalText(2);
                          r.jsonld_json = row.ColumnOptionalText(3);
                          return r;
                        });
                      }));
  return rows;
}

}  // namespace orbisk::storage
