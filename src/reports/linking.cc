#include "reports/linking.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "encoding/json.h"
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
  absl::flat_hash_map<std::string, PageTraffic> by_url;

  const PageTraffic* Find(std::string_view url) const {
    const std::string_view key = WithoutTrailingSlashes(url);
    auto it = by_url.find(absl::string_view(key.data(), key.size()));
    return it == by_url.end() ? nullptr : &it->second;
  }
};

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
  std::optional<model::ExtractedEntities> entities;
  PageTraffic traffic;
};

// The property's newest `limit` pages; with `entities`, their stored
// entities too (which sit behind the page bodies in the row, so they are
// only read when needed).
absl::StatusOr<std::vector<LinkPage>> ReadPages(const ContextPtr& ctx, storage::Database* db,
                                                int64_t property_id, int64_t limit,
                                                bool entities) {
  const std::string_view sql =
      entities ? "SELECT id, url, title, extracted_entities FROM scrape_results "
                 "WHERE property_id = ? ORDER BY updated_at DESC LIMIT ?"
               : "SELECT id, url, title, NULL FROM scrape_results "
                 "WHERE property_id = ? ORDER BY updated_at DESC LIMIT ?";
  std::vector<LinkPage> pages;
  ASSIGN_OR_RETURN(storage::Lease conn, db->Acquire(ctx));
  ASSIGN_OR_RETURN(storage::Statement * stmt, conn->Cached(sql));
  RETURN_IF_ERROR(stmt->BindAll(property_id, limit));
  while (true) {
    ASSIGN_OR_RETURN(bool row, stmt->Step());
    if (!row) break;
    LinkPage page;
    page.id = stmt->ColumnText(0);
    page.url = stmt->ColumnText(1);
    page.title = stmt->ColumnText(2);
    if (entities) page.entities = DecodeStoredEntities(stmt->ColumnOptionalText(3));
    pages.push_back(std::move(page));
  }
  return pages;
}

void AppendEntityNames(const model::ExtractedEntities& e, std::vector<std::string>* out) {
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

}  // namespace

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
  storage::URLCountMap inlinks, outlinks;
  if (!storage::ComputeInlinkCounts(ctx, db, property_id, &inlinks).ok()) inlinks.clear();
  if (!storage::CountOutlinks(ctx, db, property_id, &outlinks).ok()) outlinks.clear();
  ASSIGN_OR_RETURN(std::vector<LinkPage> pages,
                   ReadPages(ctx, db, property_id, kLinkingPageLimit, /*entities=*/false));
  std::vector<HubPageRow> rows;
  for (LinkPage& page : pages) {
    const std::string key = url::MergeKey(page.url);
    auto in = inlinks.find(key);
    const int64_t count = in == inlinks.end() ? 0 : in->second;
    if (count <= 1) continue;
    HubPageRow row;
    if (auto t = traffic.find(key); t != traffic.end()) {
      row.gsc_clicks = t->second.clicks;
      row.ga_sessions = t->second.sessions;
    }
    row.hub_score = row.gsc_clicks + 10 * count + row.ga_sessions;
    if (row.hub_score <= 9) continue;
    row.url = std::move(page.url);
    row.title = std::move(page.title);
    row.result_id = std::move(page.id);
    row.inlinks = count;
    if (auto out = outlinks.find(key); out != outlinks.end()) row.outlinks = out->second;
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end(), [](const HubPageRow& a, const HubPageRow& b) {
    if (a.hub_score != b.hub_score) return a.hub_score > b.hub_score;
    return a.url < b.url;
  });
  const size_t n = static_cast<size_t>(limit < 1 ? kDefaultHubLimit : limit);
  if (rows.size() > n) rows.resize(n);
  return rows;
}

absl::StatusOr<std::vector<LinkOpportunityRow>> LinkOpportunities(const ContextPtr& ctx,
                                                                  const storage::Queries& q,
                                                                  int64_t property_id,
                                                                  int32_t limit) {
  const size_t max_rows = static_cast<size_t>(limit < 1 ? kDefaultOpportunityLimit : limit);
  storage::Database* db = q.db();
  ASSIGN_OR_RETURN(std::vector<LinkPage> pages,
                   ReadPages(ctx, db, property_id, kLinkingPageLimit, /*entities=*/true));
  const CachedTraffic cached = ReadCachedTraffic(ctx, q, property_id);
  for (LinkPage& page : pages) {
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
      std::string key = ToLowerUnicode(TrimSpace(topic));
      if (key.size() <= 2) continue;
      index[std::move(key)].push_back(i);
    }
  }

  std::vector<LinkOpportunityRow> rows;
  absl::flat_hash_set<std::string> listed;
  LinkChecker links(ctx, db, property_id);
  for (auto& [topic, members] : index) {
    if (members.size() < 2) continue;
    std::stable_sort(members.begin(), members.end(), [&](uint32_t a, uint32_t b) {
      return pages[a].traffic.clicks > pages[b].traffic.clicks;
    });
    const LinkPage& target = pages[members.front()];
    const std::string target_key = url::MergeKey(target.url);
    for (uint32_t i : members) {
      const LinkPage& source = pages[i];
      if (source.url == target.url) continue;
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
      if (rows.size() >= max_rows) return rows;
    }
  }
  return rows;
}

absl::StatusOr<std::vector<TopicCoverageRow>> TopicCoverage(const ContextPtr& ctx,
                                                            const storage::Queries& q,
                                                            int64_t property_id) {
  const CachedTraffic cached = ReadCachedTraffic(ctx, q, property_id);
  ASSIGN_OR_RETURN(std::vector<LinkPage> pages,
                   ReadPages(ctx, q.db(), property_id, kTopicCoveragePageLimit,
                             /*entities=*/true));
  struct Topic {
    std::string name;
    std::set<std::string> pages;
    PageTraffic totals;
  };
  absl::flat_hash_map<std::string, Topic> topics;
  std::vector<std::string> names;
  for (const LinkPage& page : pages) {
    if (!page.entities.has_value() || page.url.empty()) continue;
    const PageTraffic* t = cached.Find(page.url);
    if (t == nullptr || (t->clicks == 0 && t->impressions == 0 && t->sessions == 0)) continue;
    names.clear();
    AppendEntityNames(*page.entities, &names);
    for (const std::string& raw : names) {
      const std::string_view name = TrimSpace(raw);
      if (name.empty()) continue;
      Topic& topic = topics[ToLowerUnicode(name)];
      if (topic.name.empty()) topic.name = std::string(name);
      topic.totals.clicks += t->clicks;
      topic.totals.impressions += t->impressions;
      topic.totals.sessions += t->sessions;
      topic.pages.insert(page.url);
    }
  }
  std::vector<TopicCoverageRow> rows;
  rows.reserve(topics.size());
  for (auto& [key, topic] : topics) {
    rows.push_back({std::move(topic.name),
                    std::vector<std::string>(topic.pages.begin(), topic.pages.end()),
                    topic.totals.clicks, topic.totals.impressions, topic.totals.sessions});
  }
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
