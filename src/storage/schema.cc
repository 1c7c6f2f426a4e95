/*
 * Holds the SQLite statements that create and upgrade the application's database, as string
 * constants built at compile time by joining string literals from macros. kBaseSchema creates the
 * core tables and their indexes. kUpgradeStatements adds columns and the remaining tables in a
 * fixed order. kPageIndexes and kReportIndexes index scrape_results and the analytics cache.
 * kFullTextRebuild with kFullTextRebuildContent recreates and refills an FTS5 index over page
 * titles, descriptions and text, and kMergeIntegrationAccounts removes duplicate accounts ahead of
 * kIntegrationAccountsUniqueIndex. Every CREATE outside the full-text rebuild uses IF NOT EXISTS,
 * so it can run again on a file that already has its object.
 */
#include "storage/schema.h"

namespace orbisk::storage::schema {
namespace {

// Table definitions. scrape_results lists the columns up to updated_at; the
// later ones (accessibility_result, accessibility_verification_errors,
// custom_extractions, hreflang_links) are appended by the upgrade statements,
// on a new file as on an old one, which fixes their order.
#define ORBISK_TABLE_PROPERTIES                                  \
  "CREATE TABLE IF NOT EXISTS properties ("                      \
  "id INTEGER PRIMARY KEY AUTOINCREMENT, "                       \
  "uuid TEXT UNIQUE NOT NULL, "                                  \
  "name TEXT NOT NULL, "                                         \
  "url TEXT NOT NULL, "                                          \
  "icon TEXT NOT NULL DEFAULT 'Globe', "                         \
  "gsc_site_url TEXT, "                                          \
  "ga_property_id TEXT, "                                        \
  "created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP)"

// Holds one row per page per property: UNIQUE(property_id, url) makes a second save of the same
// URL conflict instead of adding a row, and id is a text key with no generated default. Because
// the primary key is TEXT, the table keeps SQLite's separate implicit rowid, which the full-text
// table and its triggers use as content_rowid. The partial and covering indexes below name many of
// these columns, so renaming one means changing them as well.
#define ORBISK_TABLE_SCRAPE_RESULTS                                              \
  "CREATE TABLE IF NOT EXISTS scrape_results ("                                  \
  "id TEXT PRIMARY KEY, "                                                        \
  "property_id INTEGER NOT NULL REFERENCES properties(id), "                     \
  "url TEXT NOT NULL, "                                                          \
  "title TEXT, description TEXT, html TEXT, readable_html TEXT, "                \
  "main_content_html TEXT, content_author TEXT, content_language TEXT, "         \
  "content_date TEXT, content_sitename TEXT, text TEXT, "                        \
  "open_graph_json TEXT, twitter_graph_json TEXT, jsonld_json TEXT, "            \
  "jsonld_schema_errors TEXT, "                                                  \
  "status_code INTEGER, redirect_count INTEGER, response_time_ms INTEGER, "      \
  "seo_verification_errors TEXT, "                                               \
  "h1_count INTEGER, "                                                           \
  "canonical_url TEXT, "                                                         \
  "word_count INTEGER, image_count INTEGER, internal_links_count INTEGER, "      \
  "external_links_count INTEGER, "                                               \
  "x_robots_tag TEXT, redirect_chain TEXT, security_headers TEXT, "              \
  "security_verification_errors TEXT, security_grade TEXT, content_hash TEXT, "  \
  "extracted_entities TEXT, on_page_recommendations TEXT, fanout_coverage TEXT, " \
  "embedding TEXT, "                                                             \
  "updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "                     \
  "UNIQUE(property_id, url))"

// Key-value settings: each key holds one JSON text value, which becomes an empty object '{}' when
// a row is inserted without one.
#define ORBISK_TABLE_APP_SETTINGS                  \
  "CREATE TABLE IF NOT EXISTS app_settings ("      \
  "key TEXT PRIMARY KEY, "                         \
  "value_json TEXT NOT NULL DEFAULT '{}')"

// Stored credentials per connected account; UNIQUE(provider, account_email) allows one row per
// account of each provider, and scopes and token_json are required.
#define ORBISK_TABLE_INTEGRATION_ACCOUNTS                          \
  "CREATE TABLE IF NOT EXISTS integration_accounts ("              \
  "id INTEGER PRIMARY KEY AUTOINCREMENT, "                         \
  "provider TEXT NOT NULL, "                                       \
  "account_email TEXT NOT NULL, "                                  \
  "scopes TEXT NOT NULL, "                                         \
  "token_json TEXT NOT NULL, "                                     \
  "created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "       \
  "updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "       \
  "UNIQUE(provider, account_email))"

// Per-page metrics cached from an analytics source. The composite key allows one row per URL and
// source within a property, and any metric left out starts at 0. URLs are stored as given, which
// is why a report index below also indexes them with trailing slashes trimmed.
#define ORBISK_TABLE_ANALYTICS_PAGE_CACHE                               \
  "CREATE TABLE IF NOT EXISTS analytics_page_cache ("                   \
  "property_id INTEGER NOT NULL REFERENCES properties(id), "            \
  "url TEXT NOT NULL, "                                                 \
  "source TEXT NOT NULL, "                                              \
  "clicks INTEGER DEFAULT 0, impressions INTEGER DEFAULT 0, "           \
  "sessions INTEGER DEFAULT 0, page_views INTEGER DEFAULT 0, "          \
  "bounce_rate REAL DEFAULT 0, avg_session_duration REAL DEFAULT 0, "   \
  "updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "            \
  "PRIMARY KEY (property_id, url, source))"

// Daily series per URL: date is text and part of the key, so there is one row per property, URL
// and date. Unlike the page cache, property_id has no REFERENCES clause and updated_at may be
// NULL.
#define ORBISK_TABLE_ANALYTICS_TIMESERIES_CACHE                   \
  "CREATE TABLE IF NOT EXISTS analytics_timeseries_cache ("       \
  "property_id INTEGER NOT NULL, "                                \
  "url TEXT NOT NULL, "                                           \
  "date TEXT NOT NULL, "                                          \
  "clicks INTEGER DEFAULT 0, impressions INTEGER DEFAULT 0, "     \
  "ctr REAL DEFAULT 0, position REAL DEFAULT 0, "                 \
  "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP, "               \
  "PRIMARY KEY (property_id, url, date))"

// Whole report payloads under a single text cache_key; updated_at gets its own index below for
// lookups by age.
#define ORBISK_TABLE_GA_REPORT_CACHE                              \
  "CREATE TABLE IF NOT EXISTS ga_report_cache ("                  \
  "cache_key TEXT PRIMARY KEY, "                                  \
  "payload_json TEXT NOT NULL, "                                  \
  "updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP)"

// Search responses cached per query, one row for each exact query text.
#define ORBISK_TABLE_DUCKDUCKGO_SEARCH_CACHE                      \
  "CREATE TABLE IF NOT EXISTS duckduckgo_search_cache ("          \
  "query TEXT PRIMARY KEY, "                                      \
  "response_json TEXT NOT NULL, "                                 \
  "updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP)"

// property_id INTEGER PRIMARY KEY aliases the rowid, so a property has at most one stored plan,
// and a new plan must replace or update the existing row.
#define ORBISK_TABLE_ACTION_PLAN_CACHE                            \
  "CREATE TABLE IF NOT EXISTS action_plan_cache ("                \
  "property_id INTEGER PRIMARY KEY REFERENCES properties(id), "   \
  "plan_json TEXT NOT NULL, "                                     \
  "updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP)"

// Same shape as the action plan cache: at most one competitor plan per property, keyed by the
// rowid alias.
#define ORBISK_TABLE_COMPETITOR_PLAN_CACHE                        \
  "CREATE TABLE IF NOT EXISTS competitor_plan_cache ("            \
  "property_id INTEGER PRIMARY KEY REFERENCES properties(id), "   \
  "plan_json TEXT NOT NULL, "                                     \
  "updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP)"

// Keyed by URL and strategy only, with no property column, so one result serves every property
// that lists the same URL. fcp through fetch_time are text, while the crux_ fields are numbers
// that default to 0 and crux_json is text.
#define ORBISK_TABLE_PAGESPEED_CACHE                                          \
  "CREATE TABLE IF NOT EXISTS pagespeed_cache ("                              \
  "url TEXT NOT NULL, "                                                       \
  "strategy TEXT NOT NULL, "                                                  \
  "performance REAL DEFAULT 0, accessibility REAL DEFAULT 0, "                \
  "best_practices REAL DEFAULT 0, seo REAL DEFAULT 0, "                       \
  "fcp TEXT, lcp TEXT, speed_index TEXT, tbt TEXT, cls TEXT, fetch_time TEXT, " \
  "runtime_error TEXT, core_web_vitals_assessment TEXT, "                     \
  "crux_lcp_ms INTEGER DEFAULT 0, crux_inp_ms INTEGER DEFAULT 0, "            \
  "crux_cls REAL DEFAULT 0, "                                                 \
  "crux_fcp_ms INTEGER DEFAULT 0, crux_ttfb_ms INTEGER DEFAULT 0, "           \
  "crux_json TEXT, "                                                          \
  "updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "                  \
  "PRIMARY KEY (url, strategy))"

// One row per sitemap URL within a property; its AUTOINCREMENT id, which SQLite never reuses, is
// the parent key of sitemap_urls.
#define ORBISK_TABLE_SITEMAPS                                     \
  "CREATE TABLE IF NOT EXISTS sitemaps ("                         \
  "id INTEGER PRIMARY KEY AUTOINCREMENT, "                        \
  "property_id INTEGER NOT NULL REFERENCES properties(id), "      \
  "url TEXT NOT NULL, "                                           \
  "type TEXT NOT NULL, "                                          \
  "source TEXT NOT NULL, "                                        \
  "status_code INTEGER, "                                         \
  "last_fetched_at DATETIME, "                                    \
  "url_count INTEGER DEFAULT 0, "                                 \
  "raw_xml TEXT, "                                                \
  "error TEXT, "                                                  \
  "UNIQUE(property_id, url))"

#define ORBISK_TABLE_SITEMAP_URLS                                            \
  "CREATE TABLE IF NOT EXISTS sitemap_urls ("                                \
  "sitemap_id INTEGER NOT NULL REFERENCES sitemaps(id) ON DELETE CASCADE, "  \
  "url TEXT NOT NULL, "                                                      \
  "lastmod TEXT, "                                                           \
  "priority REAL, "                                                          \
  "changefreq TEXT, "                                                        \
  "PRIMARY KEY (sitemap_id, url))"

// Edge list of links between pages: the key stores each from/to pair once per property, so
// repeated inserts of the same link conflict. The two indexes below serve lookups by to_url and by
// from_url.
#define ORBISK_TABLE_PAGE_LINKS                                   \
  "CREATE TABLE IF NOT EXISTS page_links ("                       \
  "property_id INTEGER NOT NULL, "                                \
  "from_url TEXT NOT NULL, "                                      \
  "to_url TEXT NOT NULL, "                                        \
  "PRIMARY KEY (property_id, from_url, to_url))"

// Anchor texts per link, with one row for each distinct text. anchor_text is NOT NULL, defaults to
// '' and is part of the key, so a link without text is stored once under ''.
#define ORBISK_TABLE_PAGE_LINK_ANCHORS                            \
  "CREATE TABLE IF NOT EXISTS page_link_anchors ("                \
  "property_id INTEGER NOT NULL, "                                \
  "from_url TEXT NOT NULL, "                                      \
  "to_url TEXT NOT NULL, "                                        \
  "anchor_text TEXT NOT NULL DEFAULT '', "                        \
  "PRIMARY KEY (property_id, from_url, to_url, anchor_text))"

// A labelled point in a property's crawl history; its AUTOINCREMENT id is the parent key of
// scrape_result_snapshots rows.
#define ORBISK_TABLE_CRAWL_SNAPSHOTS                              \
  "CREATE TABLE IF NOT EXISTS crawl_snapshots ("                  \
  "id INTEGER PRIMARY KEY AUTOINCREMENT, "                        \
  "property_id INTEGER NOT NULL REFERENCES properties(id), "      \
  "created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "      \
  "label TEXT)"

// Per-URL copy of a few page fields for one snapshot, removed with the snapshot when foreign keys
// are enforced. issue_count is also added by upgrade 63 for a table that lacks it.
#define ORBISK_TABLE_SCRAPE_RESULT_SNAPSHOTS                                        \
  "CREATE TABLE IF NOT EXISTS scrape_result_snapshots ("                            \
  "snapshot_id INTEGER NOT NULL REFERENCES crawl_snapshots(id) ON DELETE CASCADE, " \
  "url TEXT NOT NULL, "                                                             \
  "status_code INTEGER, "                                                           \
  "title TEXT, "                                                                    \
  "description TEXT, "                                                              \
  "redirect_chain TEXT, "                                                           \
  "issue_count INTEGER DEFAULT 0, "                                                 \
  "PRIMARY KEY (snapshot_id, url))"

// One row per imported log file. UNIQUE(property_id, file_hash) turns a second import of the same
// content for a property into a conflict.
#define ORBISK_TABLE_BOT_LOG_IMPORTS                              \
  "CREATE TABLE IF NOT EXISTS bot_log_imports ("                  \
  "id INTEGER PRIMARY KEY AUTOINCREMENT, "                        \
  "property_id INTEGER NOT NULL REFERENCES properties(id), "      \
  "file_name TEXT, "                                              \
  "file_hash TEXT NOT NULL, "                                     \
  "hit_count INTEGER DEFAULT 0, "                                 \
  "format_hint TEXT, "                                            \
  "imported_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "     \
  "UNIQUE(property_id, file_hash))"

// Individual requests taken from imported logs. import_id may be NULL; hits linked to an import
// are deleted with it when foreign keys are enforced.
#define ORBISK_TABLE_BOT_HITS                                                    \
  "CREATE TABLE IF NOT EXISTS bot_hits ("                                        \
  "id INTEGER PRIMARY KEY AUTOINCREMENT, "                                       \
  "property_id INTEGER NOT NULL REFERENCES properties(id), "                     \
  "import_id INTEGER REFERENCES bot_log_imports(id) ON DELETE CASCADE, "         \
  "ts TEXT, "                                                                    \
  "bot TEXT NOT NULL, "                                                          \
  "path TEXT NOT NULL, "                                                         \
  "url TEXT NOT NULL, "                                                          \
  "status INTEGER, "                                                             \
  "response_ms INTEGER, "                                                        \
  "bytes INTEGER)"

// Stored results per seed within a property, one row per seed_key; the index defined further down
// orders them by updated_at for each property.
#define ORBISK_TABLE_FANOUT_RUNS                                  \
  "CREATE TABLE IF NOT EXISTS fanout_runs ("                      \
  "property_id INTEGER NOT NULL REFERENCES properties(id), "      \
  "seed_key TEXT NOT NULL, "                                      \
  "seed_question TEXT NOT NULL, "                                 \
  "payload_json TEXT NOT NULL, "                                  \
  "updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, "      \
  "PRIMARY KEY (property_id, seed_key))"

// At most one seed list per property, because property_id is the rowid alias.
#define ORBISK_TABLE_FANOUT_SEEDS                                 \
  "CREATE TABLE IF NOT EXISTS fanout_seeds ("                     \
  "property_id INTEGER PRIMARY KEY REFERENCES properties(id), "   \
  "seeds_json TEXT NOT NULL, "                                    \
  "updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP)"

// Indexes.
#define ORBISK_ISSUES_PRESENT(c) \
  c " IS NOT NULL AND TRIM(" c ") != '' AND " c " != '[]' AND " c " != 'null'"

#define ORBISK_IDX_PROPERTIES_CREATED_AT \
  "CREATE INDEX IF NOT EXISTS idx_properties_created_at ON properties(created_at DESC)"
#define ORBISK_IDX_SR_PROPERTY_UPDATED                              \
  "CREATE INDEX IF NOT EXISTS idx_scrape_results_property_updated " \
  "ON scrape_results(property_id, updated_at DESC)"
#define ORBISK_IDX_SR_PROPERTY_STATUS_URL                              \
  "CREATE INDEX IF NOT EXISTS idx_scrape_results_property_status_url " \
  "ON scrape_results(property_id, status_code, url)"
#define ORBISK_IDX_SR_PROPERTY_REDIRECT_URL                              \
  "CREATE INDEX IF NOT EXISTS idx_scrape_results_property_redirect_url " \
  "ON scrape_results(property_id, redirect_count, url)"
#define ORBISK_IDX_SR_PROPERTY_CONTENT_HASH                              \
  "CREATE INDEX IF NOT EXISTS idx_scrape_results_property_content_hash " \
  "ON scrape_results(property_id, content_hash)"
// Partial index that holds only the pages whose seo_verification_errors has content.
// ORBISK_ISSUES_PRESENT("seo_verification_errors") expands to seo_verification_errors IS NOT NULL
// AND TRIM(seo_verification_errors) != '' AND seo_verification_errors != '[]' AND
// seo_verification_errors != 'null', so NULL, blank text, an empty JSON array and JSON null all
// count as no issues. SQLite uses a partial index only when the query's WHERE implies this
// condition, so queries must repeat it.
#define ORBISK_IDX_SR_PROPERTY_SEO_UPDATED                              \
  "CREATE INDEX IF NOT EXISTS idx_scrape_results_property_seo_updated " \
  "ON scrape_results(property_id, updated_at DESC) "                    \
  "WHERE " ORBISK_ISSUES_PRESENT("seo_verification_errors")
// Same filter over security_verification_errors. Editing the macro changes both definitions, but
// files that already have these indexes keep the old ones, because IF NOT EXISTS matches by name
// only.
#define ORBISK_IDX_SR_PROPERTY_SECURITY_UPDATED                              \
  "CREATE INDEX IF NOT EXISTS idx_scrape_results_property_security_updated " \
  "ON scrape_results(property_id, updated_at DESC) "                         \
  "WHERE " ORBISK_ISSUES_PRESENT("security_verification_errors")
// Non-unique; the unique index on provider and account_email is the separate statement
// kIntegrationAccountsUniqueIndex further down.
#define ORBISK_IDX_INTEGRATION_ACCOUNTS_PROVIDER \
  "CREATE INDEX IF NOT EXISTS idx_integration_accounts_provider ON integration_accounts(provider)"
#define ORBISK_IDX_ANALYTICS_PAGE_CACHE_PROPERTY_URL                   \
  "CREATE INDEX IF NOT EXISTS idx_analytics_page_cache_property_url " \
  "ON analytics_page_cache(property_id, url)"
#define ORBISK_IDX_ANALYTICS_PAGE_CACHE_PROPERTY_SOURCE                   \
  "CREATE INDEX IF NOT EXISTS idx_analytics_page_cache_property_source " \
  "ON analytics_page_cache(property_id, source)"
#define ORBISK_IDX_ANALYTICS_CACHE_UPDATED \
  "CREATE INDEX IF NOT EXISTS idx_analytics_cache_updated ON analytics_page_cache(updated_at)"
#define ORBISK_IDX_ANALYTICS_TIMESERIES_PROPERTY_URL                   \
  "CREATE INDEX IF NOT EXISTS idx_analytics_timeseries_property_url " \
  "ON analytics_timeseries_cache(property_id, url)"
#define ORBISK_IDX_ANALYTICS_TIMESERIES_DATE \
  "CREATE INDEX IF NOT EXISTS idx_analytics_timeseries_date ON analytics_timeseries_cache(date)"
#define ORBISK_IDX_GA_REPORT_CACHE_UPDATED \
  "CREATE INDEX IF NOT EXISTS idx_ga_report_cache_updated ON ga_report_cache(updated_at)"
#define ORBISK_IDX_DUCKDUCKGO_SEARCH_CACHE_UPDATED                   \
  "CREATE INDEX IF NOT EXISTS idx_duckduckgo_search_cache_updated " \
  "ON duckduckgo_search_cache(updated_at)"
#define ORBISK_IDX_PAGESPEED_CACHE_UPDATED \
  "CREATE INDEX IF NOT EXISTS idx_pagespeed_cache_updated ON pagespeed_cache(updated_at)"
#define ORBISK_IDX_SITEMAPS_PROPERTY \
  "CREATE INDEX IF NOT EXISTS idx_sitemaps_property ON sitemaps(property_id)"
// Indexes URLs across all sitemaps. The primary key leads with sitemap_id, so it cannot serve a
// search for a URL alone.
#define ORBISK_IDX_SITEMAP_URLS_URL \
  "CREATE INDEX IF NOT EXISTS idx_sitemap_urls_url ON sitemap_urls(url)"
// Finds inbound links to a page within a property; the primary key's column order (property_id,
// from_url, to_url) cannot serve lookups by to_url.
#define ORBISK_IDX_PAGE_LINKS_TO \
  "CREATE INDEX IF NOT EXISTS idx_page_links_to ON page_links(property_id, to_url)"
#define ORBISK_IDX_PAGE_LINKS_FROM \
  "CREATE INDEX IF NOT EXISTS idx_page_links_from ON page_links(property_id, from_url)"
#define ORBISK_IDX_PAGE_LINK_ANCHORS_TO \
  "CREATE INDEX IF NOT EXISTS idx_page_link_anchors_to ON page_link_anchors(property_id, to_url)"
#define ORBISK_IDX_PAGE_LINK_ANCHORS_FROM                        \
  "CREATE INDEX IF NOT EXISTS idx_page_link_anchors_from "      \
  "ON page_link_anchors(property_id, from_url)"
#define ORBISK_IDX_CRAWL_SNAPSHOTS_PROPERTY \
  "CREATE INDEX IF NOT EXISTS idx_crawl_snapshots_property ON crawl_snapshots(property_id)"
#define ORBISK_IDX_SCRAPE_RESULT_SNAPSHOTS_URL                   \
  "CREATE INDEX IF NOT EXISTS idx_scrape_result_snapshots_url " \
  "ON scrape_result_snapshots(snapshot_id, url)"
#define ORBISK_IDX_BOT_HITS_PROPERTY_BOT \
  "CREATE INDEX IF NOT EXISTS idx_bot_hits_property_bot ON bot_hits(property_id, bot)"
#define ORBISK_IDX_BOT_HITS_PROPERTY_URL \
  "CREATE INDEX IF NOT EXISTS idx_bot_hits_property_url ON bot_hits(property_id, url)"
#define ORBISK_IDX_FANOUT_RUNS_PROPERTY_UPDATED                   \
  "CREATE INDEX IF NOT EXISTS idx_fanout_runs_property_updated " \
  "ON fanout_runs(property_id, updated_at DESC)"

// ORBISK_ADD("scrape_results", "embedding TEXT") becomes "ALTER TABLE scrape_results ADD COLUMN
// embedding TEXT". SQLite refuses ADD COLUMN for a NOT NULL column without a non-null default, for
// PRIMARY KEY or UNIQUE columns, and for a CURRENT_TIMESTAMP default, so each added column must be
// nullable or take a constant default. Like the others, this macro ignores the namespace and stays
// defined to the end of the translation unit.
#define ORBISK_ADD(table, column) "ALTER TABLE " table " ADD COLUMN " column

}  // namespace

// Creates the nine core tables first and then nine indexes on them; CREATE INDEX fails on a table
// that does not exist, so tables must stay ahead of their indexes. The CREATE statements for
// pagespeed_cache, sitemaps and the other remaining tables appear only in kUpgradeStatements. The
// declared size must match the count of initializers: fewer leaves trailing empty views, and more
// fails to compile.
const std::array<std::string_view, 18> kBaseSchema = {
    ORBISK_TABLE_PROPERTIES,
    ORBISK_TABLE_SCRAPE_RESULTS,
    ORBISK_TABLE_APP_SETTINGS,
    ORBISK_TABLE_INTEGRATION_ACCOUNTS,
    ORBISK_TABLE_ANALYTICS_PAGE_CACHE,
    ORBISK_TABLE_ANALYTICS_TIMESERIES_CACHE,
    ORBISK_TABLE_GA_REPORT_CACHE,
    ORBISK_TABLE_DUCKDUCKGO_SEARCH_CACHE,
    ORBISK_TABLE_ACTION_PLAN_CACHE,
    ORBISK_IDX_INTEGRATION_ACCOUNTS_PROVIDER,
    ORBISK_IDX_PROPERTIES_CREATED_AT,
    ORBISK_IDX_ANALYTICS_TIMESERIES_PROPERTY_URL,
    ORBISK_IDX_ANALYTICS_TIMESERIES_DATE,
    ORBISK_IDX_ANALYTICS_PAGE_CACHE_PROPERTY_URL,
    ORBISK_IDX_ANALYTICS_PAGE_CACHE_PROPERTY_SOURCE,
    ORBISK_IDX_ANALYTICS_CACHE_UPDATED,
    ORBISK_IDX_GA_REPORT_CACHE_UPDATED,
    ORBISK_IDX_DUCKDUCKGO_SEARCH_CACHE_UPDATED,
};

// The six scrape_results indexes, which also appear as upgrades 26 to 31. Every column they name
// is in the scrape_results CREATE statement, and the last two are partial indexes built from
// ORBISK_ISSUES_PRESENT.
const std::array<std::string_view, 6> kPageIndexes = {
    ORBISK_IDX_SR_PROPERTY_UPDATED,
    ORBISK_IDX_SR_PROPERTY_STATUS_URL,
    ORBISK_IDX_SR_PROPERTY_REDIRECT_URL,
    ORBISK_IDX_SR_PROPERTY_CONTENT_HASH,
    ORBISK_IDX_SR_PROPERTY_SEO_UPDATED,
    ORBISK_IDX_SR_PROPERTY_SECURITY_UPDATED,
};

// The dashboard index names accessibility_result and accessibility_verification_errors, which the
// scrape_results CREATE statement lacks and kUpgradeStatements adds; CREATE INDEX fails on an
// unknown column, so this array must run after the upgrades. The trimmed-URL index matches only
// queries that use the same expression rtrim(url, '/'), which turns '/blog//' into '/blog'. The
// partial indexes skip NULL rows, so a query reaches them only when its WHERE implies IS NOT NULL,
// for example by comparing the column to a value.
const std::array<std::string_view, 5> kReportIndexes = {
    // Holds every column the dashboard reads from each page, so its one pass
    // over the property reads this index instead of walking each row past
    // the page bodies stored before those columns.
    "CREATE INDEX IF NOT EXISTS idx_scrape_results_property_dashboard ON scrape_results("
    "property_id, word_count, image_count, internal_links_count, external_links_count, "
    "redirect_count, response_time_ms, security_grade, accessibility_result, "
    "accessibility_verification_errors, seo_verification_errors, "
    "security_verification_errors)",
    // Page listings with analytics join the cache on the URL without its
    // trailing slashes; without this index each listed page scans every
    // cached row of its property.
    "CREATE INDEX IF NOT EXISTS idx_analytics_page_cache_property_source_trimmed_url "
    "ON analytics_page_cache(property_id, source, rtrim(url, '/'))",
    // The stored entities of the pages that have some, newest first with
    // their URLs: the entity and topic reports read this index instead of
    // walking each row past the page bodies.
    "CREATE INDEX IF NOT EXISTS idx_scrape_results_property_entities ON scrape_results("
    "property_id, updated_at DESC, url, extracted_entities) WHERE extracted_entities IS NOT NULL",
    // The stored JSON-LD of the pages that have some, for the schema
    // coverage report, which would otherwise walk each row past its bodies.
    "CREATE INDEX IF NOT EXISTS idx_scrape_results_property_jsonld ON scrape_results("
    "property_id, updated_at DESC, jsonld_json) WHERE jsonld_json IS NOT NULL",
    // The pages with an X-Robots-Tag, for the change alerts and the
    // monitoring baseline (which pages are noindex), which would otherwise
    // walk each row past its bodies.
    "CREATE INDEX IF NOT EXISTS idx_scrape_results_property_robots_tag ON scrape_results("
    "property_id, x_robots_tag, url) WHERE x_robots_tag IS NOT NULL",
};

// Drops and recreates the FTS5 index over title, description and text as an external-content table
// that reads scrape_results by rowid, so the index keeps no copy of the text. The triggers are
// dropped first and recreated after the table because these CREATE statements have no IF NOT
// EXISTS. A 'delete' insert must pass the old values exactly as they were indexed, so the update
// trigger removes the old entry before adding the new one. It fires on every UPDATE of
// scrape_results, whichever columns change.
const std::array<std::string_view, 8> kFullTextRebuild = {
    "DROP TRIGGER IF EXISTS scrape_results_fts_insert",
    "DROP TRIGGER IF EXISTS scrape_results_fts_delete",
    "DROP TRIGGER IF EXISTS scrape_results_fts_update",
    "DROP TABLE IF EXISTS scrape_results_fts",
    "CREATE VIRTUAL TABLE scrape_results_fts USING fts5("
    "title, description, text, content='scrape_results', content_rowid='rowid')",
    "CREATE TRIGGER scrape_results_fts_insert AFTER INSERT ON scrape_results BEGIN "
    "INSERT INTO scrape_results_fts(rowid, title, description, text) "
    "VALUES (new.rowid, new.title, new.description, new.text); END",
    "CREATE TRIGGER scrape_results_fts_delete AFTER DELETE ON scrape_results BEGIN "
    "INSERT INTO scrape_results_fts(scrape_results_fts, rowid, title, description, text) "
    "VALUES ('delete', old.rowid, old.title, old.description, old.text); END",
    "CREATE TRIGGER scrape_results_fts_update AFTER UPDATE ON scrape_results BEGIN "
    "INSERT INTO scrape_results_fts(scrape_results_fts, rowid, title, description, text) "
    "VALUES ('delete', old.rowid, old.title, old.description, old.text); "
    "INSERT INTO scrape_results_fts(rowid, title, description, text) "
    "VALUES (new.rowid, new.title, new.description, new.text); END",
};

// A freshly created external-content table is empty. The 'rebuild' command reads every row of
// scrape_results and refills the index, so it must run after kFullTextRebuild has created the
// table.
const std::string_view kFullTextRebuildContent =
    "INSERT INTO scrape_results_fts(scrape_results_fts) VALUES ('rebuild')";

// Each ADD COLUMN appends its column at the end of the table, so the order here fixes column
// order. Within each group a table comes before its indexes, for example sitemaps (41) before
// idx_sitemaps_property (43). The group comments give one-based positions, so new statements go at
// the end, and the declared size must be raised with them, because std::array fills missing
// initializers with empty views.
const std::array<std::string_view, 80> kUpgradeStatements = {
    // 1-18
    ORBISK_ADD("scrape_results", "readable_html TEXT"),
    ORBISK_ADD("scrape_results", "jsonld_schema_errors TEXT"),
    ORBISK_ADD("scrape_results", "status_code INTEGER"),
    ORBISK_ADD("scrape_results", "redirect_count INTEGER"),
    ORBISK_ADD("scrape_results", "response_time_ms INTEGER"),
    ORBISK_ADD("scrape_results", "seo_verification_errors TEXT"),
    ORBISK_ADD("scrape_results", "h1_count INTEGER"),
    ORBISK_ADD("scrape_results", "canonical_url TEXT"),
    ORBISK_ADD("scrape_results", "extracted_entities TEXT"),
    ORBISK_ADD("scrape_results", "on_page_recommendations TEXT"),
    ORBISK_ADD("scrape_results", "word_count INTEGER"),
    ORBISK_ADD("scrape_results", "image_count INTEGER"),
    ORBISK_ADD("scrape_results", "internal_links_count INTEGER"),
    ORBISK_ADD("scrape_results", "external_links_count INTEGER"),
    ORBISK_ADD("scrape_results", "x_robots_tag TEXT"),
    ORBISK_ADD("scrape_results", "redirect_chain TEXT"),
    ORBISK_ADD("scrape_results", "security_verification_errors TEXT"),
    ORBISK_ADD("scrape_results", "security_grade TEXT"),
    // 19-20
    ORBISK_ADD("properties", "gsc_site_url TEXT"),
    ORBISK_ADD("properties", "ga_property_id TEXT"),
    // 21
    ORBISK_ADD("scrape_results", "security_headers TEXT"),
    // 22-24
    ORBISK_TABLE_ANALYTICS_PAGE_CACHE,
    ORBISK_IDX_ANALYTICS_CACHE_UPDATED,
    ORBISK_TABLE_APP_SETTINGS,
    // 25-31
    ORBISK_IDX_PROPERTIES_CREATED_AT,
    ORBISK_IDX_SR_PROPERTY_UPDATED,
    ORBISK_IDX_SR_PROPERTY_STATUS_URL,
    ORBISK_IDX_SR_PROPERTY_REDIRECT_URL,
    ORBISK_IDX_SR_PROPERTY_CONTENT_HASH,
    ORBISK_IDX_SR_PROPERTY_SEO_UPDATED,
    ORBISK_IDX_SR_PROPERTY_SECURITY_UPDATED,
    // 32-36
    ORBISK_TABLE_ANALYTICS_TIMESERIES_CACHE,
    ORBISK_IDX_ANALYTICS_TIMESERIES_PROPERTY_URL,
    ORBISK_IDX_ANALYTICS_TIMESERIES_DATE,
    ORBISK_IDX_ANALYTICS_PAGE_CACHE_PROPERTY_URL,
    ORBISK_IDX_ANALYTICS_PAGE_CACHE_PROPERTY_SOURCE,
    // 37-38
    ORBISK_TABLE_GA_REPORT_CACHE,
    ORBISK_IDX_GA_REPORT_CACHE_UPDATED,
    // 39-40
    ORBISK_TABLE_PAGESPEED_CACHE,
    ORBISK_IDX_PAGESPEED_CACHE_UPDATED,
    // 41-44
    ORBISK_TABLE_SITEMAPS,
    ORBISK_TABLE_SITEMAP_URLS,
    ORBISK_IDX_SITEMAPS_PROPERTY,
    ORBISK_IDX_SITEMAP_URLS_URL,
    // 45-47
    ORBISK_TABLE_PAGE_LINKS,
    ORBISK_IDX_PAGE_LINKS_TO,
    ORBISK_IDX_PAGE_LINKS_FROM,
    // 48
    ORBISK_ADD("scrape_results", "content_hash TEXT"),
    // 49-50
    ORBISK_TABLE_DUCKDUCKGO_SEARCH_CACHE,
    ORBISK_IDX_DUCKDUCKGO_SEARCH_CACHE_UPDATED,
    // 51-52
    ORBISK_TABLE_INTEGRATION_ACCOUNTS,
    ORBISK_IDX_INTEGRATION_ACCOUNTS_PROVIDER,
    // 53-55
    ORBISK_ADD("scrape_results", "accessibility_result TEXT"),
    ORBISK_ADD("scrape_results", "accessibility_verification_errors TEXT"),
    ORBISK_ADD("scrape_results", "custom_extractions TEXT"),
    // 56-59
    ORBISK_TABLE_CRAWL_SNAPSHOTS,
    ORBISK_IDX_CRAWL_SNAPSHOTS_PROPERTY,
    ORBISK_TABLE_SCRAPE_RESULT_SNAPSHOTS,
    ORBISK_IDX_SCRAPE_RESULT_SNAPSHOTS_URL,
    // 60-61
    ORBISK_TABLE_ACTION_PLAN_CACHE,
    ORBISK_TABLE_COMPETITOR_PLAN_CACHE,
    // 62
    ORBISK_ADD("scrape_results", "embedding TEXT"),
    // 63
    ORBISK_ADD("scrape_result_snapshots", "issue_count INTEGER DEFAULT 0"),
    // 64-66
    ORBISK_TABLE_PAGE_LINK_ANCHORS,
    ORBISK_IDX_PAGE_LINK_ANCHORS_TO,
    ORBISK_IDX_PAGE_LINK_ANCHORS_FROM,
    // 67
    ORBISK_ADD("scrape_results", "hreflang_links TEXT"),
    // 68-71
    ORBISK_TABLE_BOT_LOG_IMPORTS,
    ORBISK_TABLE_BOT_HITS,
    ORBISK_IDX_BOT_HITS_PROPERTY_BOT,
    ORBISK_IDX_BOT_HITS_PROPERTY_URL,
    // 72
    ORBISK_ADD("scrape_results", "fanout_coverage TEXT"),
    // 73-75
    ORBISK_TABLE_FANOUT_RUNS,
    ORBISK_IDX_FANOUT_RUNS_PROPERTY_UPDATED,
    ORBISK_TABLE_FANOUT_SEEDS,
    // 76-80
    ORBISK_ADD("scrape_results", "main_content_html TEXT"),
    ORBISK_ADD("scrape_results", "content_author TEXT"),
    ORBISK_ADD("scrape_results", "content_language TEXT"),
    ORBISK_ADD("scrape_results", "content_date TEXT"),
    ORBISK_ADD("scrape_results", "content_sitename TEXT"),
};

// Keeps the lowest id of each provider and account_email pair and deletes the rest: rows 3 and 7
// with the same provider and email leave only row 3. CREATE UNIQUE INDEX fails while any duplicate
// pair remains, so this must run before kIntegrationAccountsUniqueIndex.
const std::string_view kMergeIntegrationAccounts =
    "DELETE FROM integration_accounts WHERE id NOT IN ("
    "SELECT MIN(id) FROM integration_accounts GROUP BY provider, account_email)";

// Enforces one row per provider and email as a named index. IF NOT EXISTS makes a repeat run do
// nothing, even on a table whose own UNIQUE constraint already covers the pair.
const std::string_view kIntegrationAccountsUniqueIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_integration_accounts_provider_email "
    "ON integration_accounts(provider, account_email)";

}  // namespace orbisk::storage::schema
