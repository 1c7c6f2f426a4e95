/*
 * Builds three linking reports from a property's stored pages, link anchors and analytics cache:
 * hub pages, link opportunities between pages that share a topic, and per-topic traffic coverage.
 * ReadPages loads the newest pages, optionally with their entities. ReadCachedTraffic joins the
 * "gsc" and "ga4" cache rows by URL without trailing slashes. LinkChecker and OutlinkCounter each
 * run one query per page on a connection acquired at first use and kept for later calls.
 * collectTopics gives the same topic list, entity names then title, that LinkOpportunities builds
 * inline.
 */
#include "reports/linking.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "common/absl_view.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "encoding/json.h"
#include "reports/page_scan.h"
#include "reports/stored_pages.h"
#include "storage/page_links.h"
#include "url/keys.h"

namespace orbisk::reports {
namespace {

std::string_view WithoutTrailingSlashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

// The cached figures of a URL, as the analytics listing joins them: the
// cache rows whose URL equals the page's without trailing slashes.
struct CachedTraffic {
  // Keys are URLs without trailing slashes. One entry merges both sources' figures.
  absl::flat_hash_map<std::string, PageTraffic> by_url;

  const PageTraffic* Find(std::string_view url) const {
    // Lookups use the same normalization as the keys.
    const std::string_view key = WithoutTrailingSlashes(url);
    auto it = by_url.find(AV(key));
    return it == by_url.end() ? nullptr : &it->second;
  }
};

// A failed read of either source is ignored, which leaves those figures at 0. Missing values
// become 0. Rows that normalize to the same URL overwrite each other's figures within one source.
CachedTraffic ReadCachedTraffic(const ContextPtr& ctx, const storage::Queries& q,
                                int64_t property_id) {
  CachedTraffic out;
  if (auto rows = q.GetAnalyticsCache(ctx, property_id, "gsc"); rows.ok()) {
    for (const storage::AnalyticsPageCache& row : *rows) {
      PageTraffic& t = out.by_url[std::string(WithoutTrailingSlashes(row.url))];
      t.clicks = row.clicks.value_or(0);
      t.impressions = row.impressions.value_or(0);
    }
  }
  if (auto rows = q.GetAnalyticsCache(ctx, property_id, "ga4"); rows.ok()) {
    for (const storage::AnalyticsPageCache& row : *rows) {
      PageTraffic& t = out.by_url[std::string(WithoutTrailingSlashes(row.url))];
      t.sessions = row.sessions.value_or(0);
      t.page_views = row.page_views.value_or(0);
    }
  }
  return out;
}

// What the linking reports read of a page.
struct LinkPage {
  std::string id;
  std::string url;
  std::string title;
  // Stays nullopt unless entities were requested and a stored value exists for the page.
  std::optional<model::ExtractedEntities> entities;
  PageTraffic traffic;
};

// The property's newest `limit` pages; with `entities`, their stored
// entities too, read from the index of the pages with entities (the column
// sits behind the page bodies in each row) and matched on the rowid.
absl::StatusOr<std::vector<LinkPage>> ReadPages(const ContextPtr& ctx, storage::Database* db,
                                                int64_t property_id, int64_t limit,
                                                bool entities) {
  // Newest first. This order of `pages` is the tie order that the later sorts keep.
  static constexpr std::string_view kPages =
      "SELECT rowid, id, url, title FROM scrape_results WHERE property_id = ? "
      "ORDER BY updated_at DESC LIMIT ?";
  // Reads the entities of every page of the property. Pages outside the newest `limit` are skipped
  // by rowid below.
  static constexpr std::string_view kEntities =
      "SELECT rowid, extracted_entities FROM scrape_results "
      "INDEXED BY idx_scrape_results_property_entities "
      "WHERE property_id = ? AND extracted_entities IS NOT NULL";
  std::vector<LinkPage> pages;
  std::vector<int64_t> rowids;
  ASSIGN_OR_RETURN(storage::Lease conn, db->Acquire(ctx));
  ScanCache scan(*conn);
  {
    ASSIGN_OR_RETURN(storage::Statement * stmt, conn->Cached(kPages));
    RETURN_IF_ERROR(stmt->BindAll(property_id, limit));
    while (true) {
      ASSIGN_OR_RETURN(bool row, stmt->Step());
      if (!row) break;
      // rowids[i] belongs to pages[i]. The index below maps a rowid back to that position.
      rowids.push_back(stmt->ColumnInt64(0));
      LinkPage page;
      page.id = stmt->ColumnText(1);
      page.url = stmt->ColumnText(2);
      page.title = stmt->ColumnText(3);
      pages.push_back(std::move(page));
    }
  }
  // Without entities to attach, the second query is skipped.
  if (!entities || pages.empty()) return pages;
  absl::flat_hash_map<int64_t, size_t> index;
  for (size_t i = 0; i < rowids.size(); ++i) index[rowids[i]] = i;
  ASSIGN_OR_RETURN(storage::Statement * stmt, conn->Cached(kEntities));
  RETURN_IF_ERROR(stmt->BindAll(property_id));
  while (true) {
    ASSIGN_OR_RETURN(bool row, stmt->Step());
    if (!row) break;
    auto it = index.find(stmt->ColumnInt64(0));
    if (it != index.end()) {
      pages[it->second].entities = DecodeStoredEntities(stmt->ColumnOptionalText(1));
    }
  }
  return pages;
}

void AppendEntityNames(const model::ExtractedEntities& e, std::vector<std::string>* out) {
  // Names come in this order: people, places, organizations, events. Duplicates are kept.
  for (const auto* list : {&e.people, &e.places, &e.organizations, &e.events}) {
    out->insert(out->end(), list->begin(), list->end());
  }
}

// Whether the property stores a link from `from` to `to`, URLs compared
// without trailing slashes. The range on from_url lets the lookup use the
// index on (property_id, from_url): every URL that is `from` plus slashes
// lies between `from` and `from` + "0" ("0" follows "/").
class LinkChecker {
 public:
  LinkChecker(const ContextPtr& ctx, storage::Database* db, int64_t property_id)
      : ctx_(ctx), db_(db), property_id_(property_id) {}

  bool Linked(std::string_view from, std::string_view to) {
    static constexpr std::string_view kSQL =
        "SELECT COUNT(*) FROM page_link_anchors WHERE property_id = ?1 AND from_url >= ?2 "
        "AND from_url < ?3 AND rtrim(from_url, '/') = ?2 AND rtrim(to_url, '/') = ?4";
    if (!conn_.has_value()) {
      absl::StatusOr<storage::Lease> lease = db_->Acquire(ctx_);
      if (!lease.ok()) return false;
      conn_.emplace(*std::move(lease));
    }
    const std::string_view f = WithoutTrailingSlashes(from);
    absl::StatusOr<storage::Statement*> stmt = (*conn_)->Cached(kSQL);
    if (!stmt.ok() ||
        !(*stmt)->BindAll(property_id_, f, std::string(f) + "0", WithoutTrailingSlashes(to)).ok() ||
        !(*stmt)->StepRow().ok()) {
      return false;
    }
    const bool linked = (*stmt)->ColumnInt64(0) > 0;
    (*stmt)->Reset().IgnoreError();
    return linked;
  }

 private:
  ContextPtr ctx_;
  storage::Database* db_;
  int64_t property_id_;
  std::optional<storage::Lease> conn_;
};

// The outlink count of one page as the per-merge-key count of the stored
// anchors gives it (storage::CountOutlinks): the distinct targets of the
// anchor rows of a source URL with the page's merge key, the last such
// source in URL order when several are. The sources looked up are the
// page URL's variants that share its merge key: http and https, with and
// without "www.", with and without a trailing slash. 0 when none has rows
// or the count fails.
class OutlinkCounter {
 public:
  OutlinkCounter(const ContextPtr& ctx, storage::Database* db, int64_t property_id)
      : ctx_(ctx), db_(db), property_id_(property_id) {}

  int64_t Count(const std::string& page_url) {
    static constexpr std::string_view kSQL =
        "SELECT from_url, COUNT(DISTINCT to_url) FROM page_link_anchors "
        "WHERE property_id = ?1 AND from_url IN (?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
        "GROUP BY from_url ORDER BY from_url";
    const std::vector<std::string> variants = Variants(page_url);
    if (variants.size() != 8) return 0;
    if (!conn_.has_value()) {
      absl::StatusOr<storage::Lease> lease = db_->Acquire(ctx_);
      if (!lease.ok()) return 0;
      conn_.emplace(*std::move(lease));
    }
    absl::StatusOr<storage::Statement*> stmt = (*conn_)->Cached(kSQL);
    if (!stmt.ok() || !(*stmt)->BindInt64(1, property_id_).ok()) return 0;
    // Binds the variants to ?2 through ?9.
    for (int i = 0; i < 8; ++i) {
      if (!(*stmt)->BindText(i + 2, variants[static_cast<size_t>(i)]).ok()) return 0;
    }
    const std::string key = url::MergeKey(page_url);
    int64_t count = 0;
    while (true) {
      absl::StatusOr<bool> row = (*stmt)->Step();
      if (!row.ok() || !*row) break;
      // Rows come in from_url order, so among the sources with the page's merge key, the last
      // one's count wins.
      if (url::MergeKey((*stmt)->ColumnText(0)) == key) count = (*stmt)->ColumnInt64(1);
    }
    (*stmt)->Reset().IgnoreError();
    return count;
  }

 private:
  // scheme://host/path -> the eight spellings; empty for other text.
  static std::vector<std::string> Variants(std::string_view url) {
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos) return {};
    std::string_view rest = url.substr(sep + 3);
    const size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
    if (host.substr(0, 4) == "www.") host.remove_prefix(4);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::vector<std::string> out;
    for (std::string_view scheme : {"http://", "https://"}) {
      for (std::string_view www : {"", "www."}) {
        for (std::string_view tail : {"", "/"}) {
          out.push_back(absl::StrCat(std::string(scheme), std::string(www), std::string(host),
                                     std::string(path), std::string(tail)));
        }
      }
    }
    return out;
  }

  ContextPtr ctx_;
  storage::Database* db_;
  int64_t property_id_;
  std::optional<storage::Lease> conn_;
};

}  // namespace

// Entity names are kept as stored, neither trimmed nor lower-cased. The title is appended trimmed,
// and only when it is not blank.
std::vector<std::string> collectTopics(const model::Result& page) {
  std::vector<std::string> topics;
  if (page.extracted_entities.has_value()) AppendEntityNames(*page.extracted_entities, &topics);
  if (std::string_view title = TrimSpace(page.title); !title.empty()) {
    topics.emplace_back(title);
  }
  return topics;
}

absl::StatusOr<std::vector<HubPageRow>> HubPages(const ContextPtr& ctx, storage::Database* db,
                                                 int64_t property_id, const TrafficMap& traffic,
                                                 int32_t limit) {
  storage::URLCountMap inlinks;
  // When inlinks cannot be counted, every page has 0 inlinks and the report is empty rather than
  // an error.
  if (!storage::ComputeInlinkCounts(ctx, db, property_id, &inlinks).ok()) inlinks.clear();
  ASSIGN_OR_RETURN(std::vector<LinkPage> pages,
                   ReadPages(ctx, db, property_id, kLinkingPageLimit, /*entities=*/false));
  std::vector<HubPageRow> rows;
  for (LinkPage& page : pages) {
    // Both inlinks and traffic are keyed by the merge key.
    const std::string key = url::MergeKey(page.url);
    auto in = inlinks.find(key);
    const int64_t count = in == inlinks.end() ? 0 : in->second;
    if (count <= 1) continue;
    HubPageRow row;
    if (auto t = traffic.find(key); t != traffic.end()) {
      row.gsc_clicks = t->second.clicks;
      row.ga_sessions = t->second.sessions;
    }
    // For example, 3 inlinks, 40 clicks and 5 sessions give 40 + 30 + 5 = 75.
    row.hub_score = row.gsc_clicks + 10 * count + row.ga_sessions;
    if (row.hub_score <= 9) continue;
    row.url = std::move(page.url);
    row.title = std::move(page.title);
    row.result_id = std::move(page.id);
    row.inlinks = count;
    rows.push_back(std::move(row));
  }
  // Ranked by descending score, with ties broken by URL ascending.
  std::sort(rows.begin(), rows.end(), [](const HubPageRow& a, const HubPageRow& b) {
    if (a.hub_score != b.hub_score) return a.hub_score > b.hub_score;
    return a.url < b.url;
  });
  // A limit below 1 uses the default.
  const size_t n = static_cast<size_t>(limit < 1 ? kDefaultHubLimit : limit);
  if (rows.size() > n) rows.resize(n);
  // Outlinks only for the rows shown: counting them for every page reads
  // every anchor row of the property.
  OutlinkCounter outlinks(ctx, db, property_id);
  // One query per shown row, reusing one connection.
  for (HubPageRow& row : rows) row.outlinks = outlinks.Count(row.url);
  return rows;
}

absl::StatusOr<std::vector<LinkOpportunityRow>> LinkOpportunities(const ContextPtr& ctx,
                                                                  const storage::Queries& q,
                                                                  int64_t property_id,
                                                                  int32_t limit) {
  // A limit below 1 uses the default.
  const size_t max_rows = static_cast<size_t>(limit < 1 ? kDefaultOpportunityLimit : limit);
  storage::Database* db = q.db();
  ASSIGN_OR_RETURN(std::vector<LinkPage> pages,
                   ReadPages(ctx, db, property_id, kLinkingPageLimit, /*entities=*/true));
  const CachedTraffic cached = ReadCachedTraffic(ctx, q, property_id);
  for (LinkPage& page : pages) {
    // Traffic is matched by URL without trailing slashes, not by the merge key that HubPages uses.
    if (const PageTraffic* t = cached.Find(page.url)) page.traffic = *t;
  }

  // Topic -> pages naming it, in page order (a page naming it twice is
  // listed twice).
  std::map<std::string, std::vector<uint32_t>> index;
  std::vector<std::string> topics;
  for (uint32_t i = 0; i < pages.size(); ++i) {
    topics.clear();
    if (pages[i].entities.has_value()) AppendEntityNames(*pages[i].entities, &topics);
    if (std::string_view title = TrimSpace(pages[i].title); !title.empty()) {
      topics.emplace_back(title);
    }
    for (const std::string& topic : topics) {
      // Keys are trimmed and lower-cased. Keys of two bytes or fewer are skipped, so "AI" is never
      // a topic.
      std::string key = ToLowerUnicode(TrimSpace(topic));
      if (key.size() <= 2) continue;
      index[std::move(key)].push_back(i);
    }
  }

  std::vector<LinkOpportunityRow> rows;
  absl::flat_hash_set<std::string> listed;
  LinkChecker links(ctx, db, property_id);
  // The map visits topics in key order, which decides which rows survive the max_rows cut.
  for (auto& [topic, members] : index) {
    // Two entries may be the same page listed twice. That page then only meets itself, which is
    // skipped below.
    if (members.size() < 2) continue;
    // The stable sort keeps newest-first order among equal clicks. The first member becomes the
    // target for the topic.
    std::stable_sort(members.begin(), members.end(), [&](uint32_t a, uint32_t b) {
      return pages[a].traffic.clicks > pages[b].traffic.clicks;
    });
    const LinkPage& target = pages[members.front()];
    const std::string target_key = url::MergeKey(target.url);
    for (uint32_t i : members) {
      const LinkPage& source = pages[i];
      if (source.url == target.url) continue;
      // The merge-key pair is listed at most once across all topics, under the first topic in key
      // order. A pair found already linked is not recorded, so later topics check it again.
      std::string key = absl::StrCat(url::MergeKey(source.url), "->", target_key);
      if (listed.contains(key)) continue;
      if (links.Linked(source.url, target.url)) continue;
      listed.insert(std::move(key));
      LinkOpportunityRow row;
      row.source_url = source.url;
      row.target_url = target.url;
      row.source_title = source.title;
      row.target_title = target.title;
      row.source_result_id = source.id;
      row.target_result_id = target.id;
      row.source_clicks = source.traffic.clicks;
      row.source_sessions = source.traffic.sessions;
      row.topic = topic;
      row.reason = std::string(kLinkOpportunityReason);
      row.target_clicks = target.traffic.clicks;
      row.target_sessions = target.traffic.sessions;
      rows.push_back(std::move(row));
      // Stops as soon as the limit is reached, without visiting the remaining topics.
      if (rows.size() >= max_rows) return rows;
    }
  }
  return rows;
}

absl::StatusOr<std::vector<TopicCoverageRow>> TopicCoverage(const ContextPtr& ctx,
                                                            const storage::Queries& q,
                                                            int64_t property_id) {
  const CachedTraffic cached = ReadCachedTraffic(ctx, q, property_id);
  struct Topic {
    std::string name;
    std::set<std::string> pages;
    PageTraffic totals;
  };
  absl::flat_hash_map<std::string, Topic> topics;
  // The pages with entities, from their index when every page of the
  // property is within the limit; else the newest pages from their rows,
  // whose entities (behind the page bodies) are read only for the pages with
  // traffic.
  static constexpr std::string_view kWhole =
      "SELECT url, extracted_entities FROM scrape_results "
      "INDEXED BY idx_scrape_results_property_entities "
      "WHERE property_id = ? AND extracted_entities IS NOT NULL ORDER BY updated_at DESC";
  static constexpr std::string_view kNewest =
      "SELECT url, extracted_entities FROM scrape_results WHERE property_id = ? "
      "ORDER BY updated_at DESC LIMIT ?";
  ASSIGN_OR_RETURN(storage::Lease conn, q.db()->Acquire(ctx));
  // When the property fits within the limit, every page with entities is read through the index.
  // Otherwise the newest kTopicCoveragePageLimit rows are read.
  ASSIGN_OR_RETURN(const bool whole,
                   AllPagesWithin(*conn, property_id, kTopicCoveragePageLimit));
  ASSIGN_OR_RETURN(storage::Statement * stmt, conn->Cached(whole ? kWhole : kNewest));
  RETURN_IF_ERROR(whole ? stmt->BindAll(property_id)
                        : stmt->BindAll(property_id, kTopicCoveragePageLimit));
  std::vector<std::string> names;
  while (true) {
    ASSIGN_OR_RETURN(bool row, stmt->Step());
    if (!row) break;
    const std::string url = stmt->ColumnText(0);
    if (url.empty()) continue;
    const PageTraffic* t = cached.Find(url);
    // Pages without cache figures, or with zero clicks, impressions and sessions, are skipped
    // before their entities are decoded. Page views are not considered.
    if (t == nullptr || (t->clicks == 0 && t->impressions == 0 && t->sessions == 0)) continue;
    const std::optional<model::ExtractedEntities> entities =
        DecodeStoredEntities(stmt->ColumnOptionalText(1));
    if (!entities.has_value()) continue;
    names.clear();
    AppendEntityNames(*entities, &names);
    for (const std::string& raw : names) {
      const std::string_view name = TrimSpace(raw);
      if (name.empty()) continue;
      // Topics are keyed by trimmed, lower-cased name. The first spelling seen, from the newest
      // page, is the one shown.
      Topic& topic = topics[ToLowerUnicode(name)];
      if (topic.name.empty()) topic.name = std::string(name);
      // A page naming a topic twice adds its traffic twice, while its URL is listed once in the
      // set.
      topic.totals.clicks += t->clicks;
      topic.totals.impressions += t->impressions;
      topic.totals.sessions += t->sessions;
      topic.pages.insert(url);
    }
  }
  std::vector<TopicCoverageRow> rows;
  rows.reserve(topics.size());
  for (auto& [key, topic] : topics) {
    // Page URLs come out sorted, because they are taken from a std::set.
    rows.push_back({std::move(topic.name),
                    std::vector<std::string>(topic.pages.begin(), topic.pages.end()),
                    topic.totals.clicks, topic.totals.impressions, topic.totals.sessions});
  }
  // Ranked by clicks, then sessions, then impressions, all descending, and finally by topic name
  // ascending.
  std::sort(rows.begin(), rows.end(), [](const TopicCoverageRow& a, const TopicCoverageRow& b) {
    if (a.total_clicks != b.total_clicks) return a.total_clicks > b.total_clicks;
    if (a.total_sessions != b.total_sessions) return a.total_sessions > b.total_sessions;
    if (a.total_impressions != b.total_impressions) {
      return a.total_impressions > b.total_impressions;
    }
    return a.topic < b.topic;
  });
  return rows;
}

}  // namespace orbisk::reports
