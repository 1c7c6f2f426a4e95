/*
 * Ranks a property's pages for a priority fix list and builds the list's items. A page's crawl
 * weight comes from issue severities plus penalties for status, redirects and slow responses. Its
 * impact score multiplies a capped factor of that weight by a logarithmic traffic term.
 * PriorityFixTraffic collects traffic per merge key from the analytics cache. ReadImpactCandidates
 * or TopImpactResults then read pages and attach that traffic. BuildPriorityFixList turns
 * high-impact, broken and orphan pages and cannibalization clusters into items, each kept once,
 * and fills metrics, fix category, effort hint and a why-now text through applyExpertPageMetrics
 * and enrichPriorityFixItem.
 */
#include "reports/priority_fix.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "common/absl_view.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "reports/indexation.h"
#include "reports/page_scan.h"
#include "reports/stored_pages.h"
#include "storage/settings.h"
#include "url/keys.h"

namespace orbisk::reports {
namespace {

// Cap on the weight used by IssueFactor: min(weight, 40) / 10 + 1 keeps the factor between 1 and
// 5.
constexpr double kMaxIssueWeight = 40;

// An unrecognised severity adds nothing to the weight.
double SeverityWeight(std::string_view severity, double error, double warning, double info) {
  if (severity == model::kSeverityError) return error;
  if (severity == model::kSeverityWarning) return warning;
  if (severity == model::kSeverityInfo) return info;
  return 0;
}

// Example: two SEO errors (6), one security warning (2), status 404 (4) and 3 redirects (1.5) give
// 13.5. Status 0, meaning none stored, adds no penalty.
double IssueWeight(const model::Result& r) {
  double weight = 0;
  for (const model::VerificationIssue& issue : r.seo_verification_errors) {
    weight += SeverityWeight(issue.severity, 3, 1, 0.25);
  }
  for (const model::VerificationIssue& issue : r.security_verification_errors) {
    weight += SeverityWeight(issue.severity, 4, 2, 0.5);
  }
  if (r.status_code != 0 && r.status_code != 200) weight += 4;
  if (r.redirect_count > 2) weight += 1.5;
  if (r.response_time_ms > 2000) weight += 1;
  return weight;
}

bool HasIssues(const model::Result& r) {
  return !r.seo_verification_errors.empty() || !r.security_verification_errors.empty();
}

// The issue factor of the score; 0 when the page has nothing to fix.
double IssueFactor(const model::Result& r) {
  // A page can have issues and still weigh 0 when none of their severities is recognised; its
  // factor is then 0 too. Example: weight 13.5 gives 2.35, and weight 60 is capped to 40 and gives
  // 5.
  if (!HasIssues(r)) return 0;
  const double weight = IssueWeight(r);
  if (weight <= 0) return 0;
  return std::min(weight, kMaxIssueWeight) / 10 + 1;
}

// The traffic part of the impact score.
double TrafficTerm(int64_t clicks, int64_t sessions, int64_t page_views) {
  // Example: 10 clicks, 4 sessions and 6 views give 15 + 4 + 3 = 22 visits and a term of ln 23,
  // about 3.14. Negative totals clamp to 0, which makes the term 0.
  const double visits = 1.5 * static_cast<double>(clicks) + static_cast<double>(sessions) +
                        0.5 * static_cast<double>(page_views);
  return std::log1p(std::max(0.0, visits));
}

// The largest issue factor: a page's score is at most its traffic term
// times this.
constexpr double kMaxIssueFactor = kMaxIssueWeight / 10 + 1;

// The columns a ranked page is read with (see ReadImpactCandidates).
constexpr std::string_view kImpactColumns =
    "id, url, title, status_code, redirect_count, response_time_ms, x_robots_tag, jsonld_json, "
    "seo_verification_errors, security_verification_errors";

// The column indexes follow the order of kImpactColumns, so the two must change together. No page
// body column is selected.
storage::ScrapeResult ImpactRow(const storage::Statement& s, int64_t property_id) {
  storage::ScrapeResult r;
  r.property_id = property_id;
  r.id = s.ColumnText(0);
  r.url = s.ColumnText(1);
  r.title = s.ColumnOptionalText(2);
  r.status_code = s.ColumnOptionalInt64(3);
  r.redirect_count = s.ColumnOptionalInt64(4);
  r.response_time_ms = s.ColumnOptionalInt64(5);
  r.x_robots_tag = s.ColumnOptionalText(6);
  r.jsonld_json = s.ColumnOptionalText(7);
  r.seo_verification_errors = s.ColumnOptionalText(8);
  r.security_verification_errors = s.ColumnOptionalText(9);
  return r;
}

// A null entry leaves the page's traffic fields as they are.
void SetTraffic(const PageTraffic* t, model::Result* page) {
  if (t == nullptr) return;
  page->gsc_clicks = t->clicks;
  page->gsc_impressions = t->impressions;
  page->ga_sessions = t->sessions;
  page->ga_page_views = t->page_views;
}

bool Blank(std::string_view s) { return TrimSpace(s).empty(); }

// Fix category of the first SEO issue whose category names one; "" when
// none does.
std::string_view CategoryFix(std::string_view category) {
  // Any other category returns "", which lets enrichPriorityFixItem's loop move on to the next
  // issue.
  if (category == "h1" || category == "meta" || category == "content" || category == "twitter" ||
      category == "open_graph") {
    return "content";
  }
  if (category == "http" || category == "jsonld" || category == "canonical") return "technical";
  return "";
}

// The hint of one SEO issue; "" when the issue matches no hint.
std::string_view IssueHint(const model::VerificationIssue& issue) {
  if (issue.category == "h1") return "Adjust H1 on page";
  if (issue.category == "meta") {
    // The message is lowercased so the substring tests ignore case. Title is tested before
    // description, so an issue that mentions both gets the title hint.
    const std::string message = ToLowerUnicode(issue.message);
    if (issue.field == "title" || absl::StrContains(message, "title")) {
      return "Edit title tag in CMS";
    }
    if (issue.field == "description" || absl::StrContains(message, "description")) {
      return "Edit meta description in CMS";
    }
    return "";
  }
  if (issue.category == "jsonld") return "Fix structured data markup";
  if (issue.category == "canonical") return "Fix canonical tag";
  return "";
}

int IssueCount(const model::Result& r) {
  return static_cast<int>(r.seo_verification_errors.size() +
                          r.security_verification_errors.size());
}

// -1 stands for "no previous count", both without a snapshot and for a key missing from it;
// enrichPriorityFixItem then leaves NewIssuesDelta alone.
int PreviousIssueCount(const SnapshotIssueMap& snapshot, const std::string& key) {
  if (snapshot.empty()) return -1;
  auto it = snapshot.find(key);
  return it == snapshot.end() ? -1 : it->second;
}

}  // namespace

// Pages without issues score 0, and RankByScore drops them. Example: traffic term 3.14 times
// factor 2.35 scores about 7.38.
double impactScoreForResult(const model::Result& r) {
  if (!HasIssues(r)) return 0;
  return TrafficTerm(r.gsc_clicks, r.ga_sessions, r.ga_page_views) * IssueFactor(r);
}

// The crawl-only score is the raw weight: no traffic and no cap.
double crawlOnlyScoreForResult(const model::Result& r) {
  return HasIssues(r) ? IssueWeight(r) : 0;
}

// Only positive scores are kept. The stable sort orders by score, highest first, and keeps the
// input order among ties. Pages are moved out of the by-value vector.
std::vector<model::Result> RankByScore(std::vector<model::Result> pages,
                                       const std::function<double(const model::Result&)>& score) {
  std::vector<std::pair<double, size_t>> scored;
  scored.reserve(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const double s = score(pages[i]);
    if (s > 0) scored.emplace_back(s, i);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<model::Result> ranked;
  ranked.reserve(scored.size());
  for (const auto& [s, i] : scored) ranked.push_back(std::move(pages[i]));
  return ranked;
}

std::vector<model::Result> RankByImpact(std::vector<model::Result> pages) {
  return RankByScore(std::move(pages), impactScoreForResult);
}

// Rows whose source is "gsc" or "ga4" are merged by merge key, each metric taking the largest
// value seen rather than a sum; other sources are skipped. A missing database, a failed acquire or
// a failed prepare or bind return an empty map. A step error discards rows already read and
// returns an empty map.
TrafficMap PriorityFixTraffic(const ContextPtr& ctx, storage::Database* db, int64_t property_id) {
  TrafficMap traffic;
  if (db == nullptr) return traffic;
  absl::StatusOr<storage::Lease> conn = db->Acquire(ctx);
  if (!conn.ok()) return traffic;
  ScanCache scan(**conn, *db);
  // One pass over the table: the cache holds the pages with traffic of the
  // few properties connected to Google, and reading it in order costs far
  // less than a lookup of each of the property's rows through an index.
  absl::StatusOr<storage::Statement*> s =
      (*conn)->Cached("SELECT url, source, clicks, impressions, sessions, page_views "
                      "FROM analytics_page_cache NOT INDEXED WHERE property_id = ?");
  if (!s.ok() || !(*s)->BindAll(property_id).ok()) return traffic;
  while (true) {
    absl::StatusOr<bool> more = (*s)->Step();
    if (!more.ok()) return TrafficMap();
    if (!*more) break;
    const std::string source = (*s)->ColumnText(1);
    const bool gsc = source == "gsc";
    if (!gsc && source != "ga4") continue;
    PageTraffic& t = traffic[url::MergeKey((*s)->ColumnText(0))];
    if (gsc) {
      t.clicks = std::max(t.clicks, (*s)->ColumnInt64(2));
      t.impressions = std::max(t.impressions, (*s)->ColumnInt64(3));
    } else {
      t.sessions = std::max(t.sessions, (*s)->ColumnInt64(4));
      t.page_views = std::max(t.page_views, (*s)->ColumnInt64(5));
    }
  }
  return traffic;
}

absl::StatusOr<std::vector<model::Result>> ReadImpactCandidates(const ContextPtr& ctx,
                                                               const storage::Queries& q,
                                                               int64_t property_id,
                                                               const TrafficMap& traffic) {
  // Built once on first use and never destroyed.
  static const std::string* const kSQL = new std::string(
      absl::StrCat("SELECT ", AV(kImpactColumns),
                   " FROM scrape_results WHERE property_id = ? ORDER BY updated_at DESC LIMIT ?"));
  std::vector<storage::ScrapeResult> rows;
  {
    // The lease and scan guard end with this block, before the JSON-LD mode is read and the rows
    // are converted.
    ASSIGN_OR_RETURN(storage::Lease conn, q.db()->Acquire(ctx));
    ScanCache scan(*conn, *q.db());
    ASSIGN_OR_RETURN(storage::Statement * s, conn->Cached(*kSQL));
    RETURN_IF_ERROR(s->BindAll(property_id, kImpactPageLimit));
    while (true) {
      ASSIGN_OR_RETURN(bool more, s->Step());
      if (!more) break;
      rows.push_back(ImpactRow(*s, property_id));
    }
  }
  const std::string mode = storage::jsonldValidationMode(ctx, q.db(), property_id);
  std::vector<model::Result> pages;
  pages.reserve(rows.size());
  for (const storage::ScrapeResult& row : rows) {
    model::Result& page = pages.emplace_back(rowToResult(row, mode));
    // A page with no traffic entry keeps zero traffic, which gives it an impact score of log1p(0)
    // x factor = 0.
    SetTraffic(Lookup(traffic, page.url), &page);
  }
  return pages;
}

// The first pass reads only rowid and URL, newest first. Pages without traffic, or whose term is
// 0, are skipped since their score would be 0. Each candidate's bound is term x 5, never below its
// real score. Candidates are read fully in order of falling bound. Once k pages are held and the
// next bound is below the lowest kept score, no later candidate can enter. Example: with k = 1 and
// a first score of 12, a next bound of 10 ends the loop.
absl::StatusOr<std::vector<model::Result>> TopImpactResults(const ContextPtr& ctx,
                                                           const storage::Queries& q,
                                                           int64_t property_id,
                                                           const TrafficMap& traffic, int k) {
  struct Candidate {
    int64_t rowid = 0;
    size_t order = 0;  // in the newest-first listing
    double bound = 0;  // the highest score the page can have
    const PageTraffic* traffic = nullptr;
  };
  struct Ranked {
    double score = 0;
    size_t order = 0;
    model::Result page;
  };
  // Higher score first; among equal scores the newer page (as RankByImpact
  // keeps them).
  auto better = [](const Ranked& a, const Ranked& b) {
    return a.score > b.score || (a.score == b.score && a.order < b.order);
  };
  std::vector<Ranked> top;
  // k below 1 returns an empty list, and so does an empty traffic map, since without traffic every
  // impact score is 0.
  if (k < 1 || traffic.empty()) return std::vector<model::Result>();

  ASSIGN_OR_RETURN(storage::Lease conn, q.db()->Acquire(ctx));
  ScanCache scan(*conn, *q.db());
  // The identities come from the first bytes of each row; the issue lists
  // lie behind the page bodies and cost a walk through them, so they are
  // read only for the pages that can still make the first k.
  std::vector<Candidate> candidates;
  {
    ASSIGN_OR_RETURN(storage::Statement * s,
                     conn->Cached("SELECT rowid, url FROM scrape_results WHERE property_id = ? "
                                  "ORDER BY updated_at DESC LIMIT ?"));
    RETURN_IF_ERROR(s->BindAll(property_id, kImpactPageLimit));
    // order counts every row, skipped ones too, so it matches a page's position in the
    // newest-first listing that RankByImpact breaks ties by.
    for (size_t order = 0;; ++order) {
      ASSIGN_OR_RETURN(bool more, s->Step());
      if (!more) break;
      const PageTraffic* t = Lookup(traffic, s->ColumnText(1));
      if (t == nullptr) continue;
      const double term = TrafficTerm(t->clicks, t->sessions, t->page_views);
      if (term > 0) candidates.push_back({s->ColumnInt64(0), order, term * kMaxIssueFactor, t});
    }
  }
  // The stable sort keeps the newer page first among equal bounds.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.bound > b.bound; });

  static const std::string* const kByRowID = new std::string(
      absl::StrCat("SELECT ", AV(kImpactColumns), " FROM scrape_results WHERE rowid = ?"));
  ASSIGN_OR_RETURN(storage::Statement * s, conn->Cached(*kByRowID));
  const std::string mode = storage::jsonldValidationMode(ctx, q.db(), property_id);
  const size_t want = static_cast<size_t>(k);
  for (const Candidate& c : candidates) {
    // The stop needs a strictly lower bound: a candidate whose bound equals the lowest kept score
    // could still tie it and win on order.
    if (top.size() >= want && c.bound < top.front().score) break;
    RETURN_IF_ERROR(s->Reset());
    RETURN_IF_ERROR(s->BindAll(c.rowid));
    ASSIGN_OR_RETURN(bool found, s->Step());
    // A row missing from this second query is skipped.
    if (!found) continue;
    Ranked ranked{0, c.order, rowToResult(ImpactRow(*s, property_id), mode)};
    SetTraffic(c.traffic, &ranked.page);
    ranked.score = impactScoreForResult(ranked.page);
    // A page without issues scores 0 and is never kept.
    if (ranked.score <= 0) continue;
    if (top.size() < want) {
      top.push_back(std::move(ranked));
      // With better as the heap comparator, the heap's front holds the page ranked last, which is
      // the one replaced when a better page arrives.
      std::push_heap(top.begin(), top.end(), better);
    } else if (better(ranked, top.front())) {
      std::pop_heap(top.begin(), top.end(), better);
      top.back() = std::move(ranked);
      std::push_heap(top.begin(), top.end(), better);
    }
  }
  // Resets the cached statement so the connection can run it again later.
  RETURN_IF_ERROR(s->Reset());
  // Sorts the kept pages best first, equal scores newer first.
  std::sort(top.begin(), top.end(), better);
  std::vector<model::Result> out;
  out.reserve(top.size());
  for (Ranked& r : top) out.push_back(std::move(r.page));
  return out;
}

// Traffic from the result wins. The map fills clicks and impressions only when both are 0, and
// sessions and page views likewise. Without a result, the stored reference supplies the robots tag
// and status. Both the traffic and the top query are looked up by the URL's merge key.
void applyExpertPageMetrics(PriorityFixItem* item, const model::Result* result,
                            const TrafficMap& traffic, const google::TopQueryMap& top_queries,
                            const StoredPageRef* stored) {
  std::string_view x_robots_tag;
  // The item's own status is used unless there is no result and a stored reference supplies one.
  int status = item->StatusCode;
  if (result != nullptr) {
    item->GscClicks = result->gsc_clicks;
    item->GscImpressions = result->gsc_impressions;
    item->GaSessions = result->ga_sessions;
    item->GaPageViews = result->ga_page_views;
    x_robots_tag = result->x_robots_tag;
  } else if (stored != nullptr) {
    x_robots_tag = stored->x_robots_tag;
    status = stored->status_code;
  }
  const std::string key = url::MergeKey(item->URL);
  if (auto it = traffic.find(key); it != traffic.end()) {
    if (item->GscClicks == 0 && item->GscImpressions == 0) {
      item->GscClicks = it->second.clicks;
      item->GscImpressions = it->second.impressions;
    }
    if (item->GaSessions == 0 && item->GaPageViews == 0) {
      item->GaSessions = it->second.sessions;
      item->GaPageViews = it->second.page_views;
    }
  }
  // Search data counts as present with at least one click or any impressions.
  const bool has_gsc = item->GscClicks >= 1 || item->GscImpressions > 0;
  // A page counts as crawled when a result is given or the item has a ResultID.
  const bool crawled = result != nullptr || !item->ResultID.empty();
  item->IndexStatus = indexStatusLabel(x_robots_tag, status, has_gsc, crawled, true);
  if (auto it = top_queries.find(key); it != top_queries.end()) {
    item->TopQuery = it->second.Query;
    item->TopQueryClicks = it->second.Clicks;
    item->TopQueryPosition = it->second.Position;
  }
}

// Returns the first non-blank SEO error message, else the first non-blank SEO message of any
// severity, else the first non-blank security message, else "".
std::string primaryIssueFromResult(const model::Result& r) {
  for (const model::VerificationIssue& issue : r.seo_verification_errors) {
    if (issue.severity == model::kSeverityError && !Blank(issue.message)) return issue.message;
  }
  for (const model::VerificationIssue& issue : r.seo_verification_errors) {
    if (!Blank(issue.message)) return issue.message;
  }
  for (const model::VerificationIssue& issue : r.security_verification_errors) {
    if (!Blank(issue.message)) return issue.message;
  }
  return "";
}

// The reason decides the hint first. Broken pages with status 500 or more, with 404, or with any
// other status (410, 0) get three different hints. Otherwise the first SEO issue with a hint
// decides, and without one the issue count does: more than 2 issues means reviewing them.
std::string effortHintForItem(const PriorityFixItem& item, const model::Result* result) {
  if (item.Reason == kReasonBroken) {
    if (item.StatusCode >= 500) return "Needs dev — server error";
    if (item.StatusCode == 404) return "Restore page or add redirect";
    return "Check redirect chain / server config";
  }
  if (item.Reason == kReasonOrphan) return "Add internal links from hub pages";
  if (item.Reason == kReasonCannibalization) return "Consolidate or differentiate targeting";
  if (result == nullptr) return "Review in page viewer";
  for (const model::VerificationIssue& issue : result->seo_verification_errors) {
    std::string_view hint = IssueHint(issue);
    if (!hint.empty()) return std::string(hint);
  }
  return item.IssueCount > 2 ? "Review issues in page viewer" : "Quick CMS fix";
}

// Counts below 1000, negatives included, print whole; larger ones print in thousands with one
// decimal: 15300 gives "15.3k".
std::string formatCompactInt(int64_t n) {
  if (n < 1000) return absl::StrFormat("%d", n);
  return absl::StrFormat("%.1fk", static_cast<double>(n) / 1000);
}

// A single part is returned alone; several are joined after "High impact: ". Example: 1200 clicks,
// a delta of +2 and primary issue "Missing title" give "High impact: 1.2k GSC clicks · +2 issue(s)
// since last snapshot · Missing title". With no part, the issue count gives the text, else "".
std::string buildWhyNow(const PriorityFixItem& item) {
  std::vector<std::string> parts;
  if (item.GscClicks > 0) parts.push_back(formatCompactInt(item.GscClicks) + " GSC clicks");
  if (item.GaSessions >= 500) parts.push_back(formatCompactInt(item.GaSessions) + " GA sessions");
  // A positive issue delta takes the place of the reason-specific part.
  if (item.NewIssuesDelta > 0) {
    parts.push_back(absl::StrFormat("+%d issue(s) since last snapshot", item.NewIssuesDelta));
    if (!item.PrimaryIssue.empty()) parts.push_back(item.PrimaryIssue);
  } else if (item.Reason == kReasonBroken) {
    if (item.GscClicks > 0) parts.push_back("broken page with search traffic");
  } else if (item.Reason == kReasonOrphan) {
    if (item.GscClicks > 0) parts.push_back("orphan with search traffic");
  } else if (item.Reason == kReasonHighImpact) {
    if (item.IssueCount > 0) {
      parts.push_back(!item.PrimaryIssue.empty()
                          ? item.PrimaryIssue
                          : absl::StrFormat("%d open issue(s)", item.IssueCount));
    }
  } else if (item.Reason == kReasonCannibalization) {
    parts.push_back("query split across multiple URLs");
  }
  if (parts.size() == 1) return parts.front();
  if (!parts.empty()) return "High impact: " + absl::StrJoin(parts, " · ");
  if (item.IssueCount > 0) return absl::StrFormat("%d issue(s) on page", item.IssueCount);
  return "";
}

void enrichPriorityFixItem(PriorityFixItem* item, const model::Result* result,
                           int previous_issue_count) {
  // The order matters. WhyNow reads PrimaryIssue, NewIssuesDelta and Reason, so it is built last,
  // and EffortHint reads Reason and IssueCount. Without a result, PrimaryIssue keeps whatever the
  // item already holds.
  if (result != nullptr) item->PrimaryIssue = primaryIssueFromResult(*result);
  if (item->Reason == kReasonBroken) {
    item->FixCategory = "technical";
  } else if (item->Reason == kReasonOrphan) {
    item->FixCategory = "internal_links";
  } else if (item->Reason == kReasonCannibalization) {
    item->FixCategory = "consolidation";
  } else if (result != nullptr) {
    // The first SEO issue with a mapped category decides; failing that, any security issue makes
    // the fix technical, and otherwise it is content.
    std::string_view category;
    for (const model::VerificationIssue& issue : result->seo_verification_errors) {
      category = CategoryFix(issue.category);
      if (!category.empty()) break;
    }
    if (category.empty()) {
      category = result->security_verification_errors.empty() ? "content" : "technical";
    }
    item->FixCategory = std::string(category);
  } else {
    item->FixCategory = "content";
  }
  item->EffortHint = effortHintForItem(*item, result);
  // The delta may be negative when issues were fixed; buildWhyNow only mentions positive ones.
  if (previous_issue_count >= 0) item->NewIssuesDelta = item->IssueCount - previous_issue_count;
  item->WhyNow = buildWhyNow(*item);
}

std::vector<PriorityFixItem> BuildPriorityFixList(const PriorityFixSources& sources, int limit,
                                                  const StoredPageLookup& lookup) {
  // A limit below 1 becomes kDefaultPriorityFixLimit.
  if (limit < 1) limit = kDefaultPriorityFixLimit;
  const size_t max_items = static_cast<size_t>(limit);
  std::vector<PriorityFixItem> items;
  absl::flat_hash_set<std::string> seen;

  // Sources are taken in this fixed order, so a page found in several of them is listed under the
  // first reason that holds it.
  const std::pair<const std::vector<model::Result>*, std::string_view> page_sources[] = {
      {&sources.high_impact, kReasonHighImpact},
      {&sources.broken, kReasonBroken},
      {&sources.orphans, kReasonOrphan},
  };
  for (const auto& [pages, reason] : page_sources) {
    for (const model::Result& page : *pages) {
      const std::string page_url(TrimSpace(page.url));
      std::string key = url::MergeKey(page_url);
      // Pages with a blank URL or an empty merge key are skipped, and so are pages whose merge key
      // was already taken.
      if (page_url.empty() || key.empty() || !seen.insert(key).second) continue;
      PriorityFixItem item;
      item.URL = page_url;
      item.Title = page.title;
      item.ResultID = page.id;
      item.Reason = std::string(reason);
      item.IssueCount = IssueCount(page);
      item.StatusCode = page.status_code;
      applyExpertPageMetrics(&item, &page, sources.traffic, sources.top_queries);
      enrichPriorityFixItem(&item, &page, PreviousIssueCount(sources.snapshot_issues, key));
      items.push_back(std::move(item));
      // Returns as soon as the limit is reached; clusters are then not looked at.
      if (items.size() >= max_items) return items;
    }
  }

  for (const google::CannibalizationCluster& cluster : sources.clusters) {
    if (items.size() >= max_items) break;
    if (cluster.pages.empty()) continue;
    const std::string page_url(TrimSpace(cluster.pages.front().url));
    // A cluster adds only its first page, and checks seen with the trimmed URL itself as the key.
    if (page_url.empty() || !seen.insert(page_url).second) continue;
    PriorityFixItem item;
    item.URL = page_url;
    item.Reason = std::string(kReasonCannibalization);
    std::optional<StoredPageRef> stored;
    // An empty lookup function leaves stored empty, so the item has no ResultID and no stored
    // status or robots tag.
    if (lookup) stored = lookup(page_url);
    if (stored.has_value()) item.ResultID = stored->id;
    applyExpertPageMetrics(&item, nullptr, sources.traffic, sources.top_queries,
                           stored.has_value() ? &*stored : nullptr);
    // Without a result, the fix category becomes "consolidation" and the effort hint comes from
    // the cannibalization reason.
    enrichPriorityFixItem(&item, nullptr,
                          PreviousIssueCount(sources.snapshot_issues, url::MergeKey(page_url)));
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace orbisk::reports
