/*
 * Infers URL templates from page URLs. Each URL is parsed to a decoded path, split into segments
 * and grouped with others of the same segment count. InferDepth then walks each group position by
 * position with an explicit stack: a position keeps its literal value, splits into a few literal
 * branches, or becomes a placeholder. Each finished branch yields one template with its page
 * count, issue total and examples. UrlTemplatesForProperty feeds this from storage, reading URLs
 * and issue lists in two queries joined on rowid, then sorts the templates by page count.
 */
#include "reports/url_templates.h"

#include <algorithm>
#include <map>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_join.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "encoding/json.h"
#include "reports/issue_list.h"
#include "url/generic_url.h"
#include "url/keys.h"

namespace orbisk::reports {
namespace {

// Both character tests accept ASCII only, so a non-ASCII byte never counts as a digit or a hex
// character.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexOrHyphen(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

// ^\d+$
bool IsNumeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit);
}
// ^[0-9a-fA-F\-]{8,}$
bool IsHexLike(std::string_view s) {
  // Hyphens count here, so "2024-01-15" (10 characters) is hex-like as well as a date, and so is
  // "--------".
  return s.size() >= 8 && std::all_of(s.begin(), s.end(), IsHexOrHyphen);
}
// ^\d{4}-\d{2}-\d{2}$
bool IsDate(std::string_view s) {
  // Checks the two hyphen positions, then each of the eight digit positions; month and day ranges
  // are not checked, so "2024-99-99" counts as a date.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!IsDigit(s[i])) return false;
  }
  return true;
}

// One page: its segments as written and lower-cased.
struct PathRow {
  // Original-case segments, read by the placeholder tests and used for the path map key.
  std::vector<std::string> segments;
  // Lower-cased copies, one per segment; grouping and literals read these, so "Blog" and "blog"
  // fall into one group.
  std::vector<std::string> lower;
  // Points into the caller's pages vector, which must outlive the rows.
  const URLWithIssues* page = nullptr;
};

std::string JoinPattern(const std::vector<std::string>& segments) {
  // No segments give "/", and {"a", "", "b"} gives "/a//b".
  return "/" + absl::StrJoin(segments, "/");
}

// The literal limit: distinct values that may stay literal branches.
size_t LiteralLimit(size_t depth) { return depth == 0 ? 50 : 2; }

// `looksLikeLiteralSegment` over the distinct lower-cased values.
bool LooksLikeLiteralSegment(const std::vector<std::string_view>& values, size_t depth) {
  const size_t n = values.size();
  if (n <= 1) return true;
  // Past the limit no value may stay literal: 60 distinct first segments exceed 50 and become a
  // placeholder even when every one is a word.
  if (n > LiteralLimit(depth)) return false;
  for (std::string_view v : values) {
    // One non-empty value that is neither numeric, hex-like nor a date is enough: at a deeper
    // position {"12", "intro"} stays two literal branches, while {"12", "34"} does not.
    if (!v.empty() && !IsNumeric(v) && !IsHexLike(v) && !IsDate(v)) return true;
  }
  return false;
}

// `pickPlaceholderType` over the segments at `depth` of `rows`.
std::string_view PickPlaceholderType(const std::vector<PathRow>& all,
                                     const std::vector<uint32_t>& rows, size_t depth) {
  // Each flag stays true only while every row's original-case segment passes its test; dates are
  // checked first, so a mix of dates and hex values, where only the hex test holds for all, gives
  // ":id".
  bool dates = true, numeric = true, hex = true;
  for (uint32_t i : rows) {
    const std::string& s = all[i].segments[depth];
    dates = dates && IsDate(s);
    numeric = numeric && IsNumeric(s);
    hex = hex && IsHexLike(s);
  }
  if (dates) return ":date";
  if (numeric || hex) return ":id";
  return ":slug";
}

// The inference over the rows of one depth, without recursion (a URL may
// have any number of segments): each branch is a piece of work with its
// rows, the position reached and the pattern so far. Branches are taken in
// the order of their lower-cased values.
void InferDepth(const std::vector<PathRow>& all, std::vector<uint32_t> rows, size_t levels,
                TemplatePathMap* paths, std::vector<UrlTemplate>* out) {
  // One unit of pending work: the rows still to place, the next segment position and the pattern
  // segments chosen so far.
  struct Work {
    std::vector<uint32_t> rows;
    size_t depth;
    std::vector<std::string> prefix;
  };
  std::vector<Work> stack;
  stack.push_back({std::move(rows), 0, {}});
  while (!stack.empty()) {
    // Taken from the back, so branches pushed in reverse value order come out in ascending order.
    Work w = std::move(stack.back());
    stack.pop_back();
    if (w.rows.empty()) continue;
    bool branched = false;
    // Advances position by position until the path ends, giving a template, or the rows split into
    // literal branches.
    while (w.depth < levels) {
      // Rows by lower-cased value, values in byte order; each group keeps
      // the input order of its rows.
      std::map<std::string_view, std::vector<uint32_t>> groups;
      // Group keys are views into all[i].lower and stay valid as long as `all`.
      for (uint32_t i : w.rows) groups[all[i].lower[w.depth]].push_back(i);
      // Every row shares this value, so it stays literal and the same rows continue at the next
      // position.
      if (groups.size() == 1) {
        w.prefix.emplace_back(groups.begin()->first);
        ++w.depth;
        continue;
      }
      std::vector<std::string_view> values;
      values.reserve(groups.size());
      for (const auto& [value, unused] : groups) values.push_back(value);
      if (LooksLikeLiteralSegment(values, w.depth)) {
        // Pushed from last to first, so the smallest value is popped first; each branch owns its
        // group's rows and copies the prefix plus its own literal. For "about" and "blog" at
        // position 0, "blog" is pushed first and "about" last, so "/about/..." finishes first.
        for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
          Work branch{std::move(it->second), w.depth + 1, w.prefix};
          branch.prefix.emplace_back(it->first);
          stack.push_back(std::move(branch));
        }
        branched = true;
        break;
      }
      // Otherwise all rows stay together, and this position becomes a placeholder chosen from the
      // original-case segments.
      w.prefix.emplace_back(PickPlaceholderType(all, w.rows, w.depth));
      ++w.depth;
    }
    // A Work that branched yields no template; its branches carry its rows on.
    if (branched) continue;

    UrlTemplate t;
    t.pattern = JoinPattern(w.prefix);
    t.page_count = static_cast<int64_t>(w.rows.size());
    for (uint32_t i : w.rows) {
      t.total_issues += all[i].page->issues;
      // Examples are the first kTemplateExamples rows in input order.
      if (t.example_urls.size() < kTemplateExamples) t.example_urls.push_back(all[i].page->url);
      // Keyed by the original-case path. Rows with the same path share lower-cased segments and
      // therefore the same pattern, so a repeated key is overwritten with an equal value.
      if (paths != nullptr) (*paths)[JoinPattern(all[i].segments)] = t.pattern;
    }
    out->push_back(std::move(t));
  }
}

}  // namespace

absl::StatusOr<std::string> pathname(std::string_view raw_url) {
  // A URL the parser rejects returns its error; ExtractTemplatesWithMapping skips such a page.
  ASSIGN_OR_RETURN(url::GenericURL u, url::Parse(raw_url));
  return url::NormalizePath(u.path);
}

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty() || path == "/") return segments;
  // The leading "/" is dropped once, and each later "/" ends a segment, so "/a//b" gives "a", ""
  // and "b".
  if (path.front() == '/') path.remove_prefix(1);
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.emplace_back(path.substr(start));
      break;
    }
    segments.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

int64_t countVerificationErrors(const storage::NullString& json) {
  if (!json.has_value()) return 0;
  // Blank text, "[]" and "null" return 0 without parsing.
  const std::string_view text = TrimSpace(*json);
  if (text.empty() || text == "[]" || text == "null") return 0;
  const std::optional<IssueListCounts> counts = CountIssueList(text);
  // Text that CountIssueList cannot count also gives 0.
  return counts.has_value() ? counts->issues : 0;
}

std::vector<UrlTemplate> ExtractTemplatesWithMapping(const std::vector<URLWithIssues>& pages,
                                                     TemplatePathMap* paths) {
  std::vector<UrlTemplate> out;
  // Cleared before the empty-input return, so no entries from an earlier call survive.
  if (paths != nullptr) paths->clear();
  if (pages.empty()) return out;
  std::vector<PathRow> rows;
  rows.reserve(pages.size());
  // Rows by depth, in input order; the site root (depth 0) has no template.
  std::map<size_t, std::vector<uint32_t>> by_depth;
  for (const URLWithIssues& page : pages) {
    absl::StatusOr<std::string> path = pathname(page.url);
    if (!path.ok()) continue;
    PathRow row;
    row.segments = splitPath(*path);
    // The root path has no segments and yields no row.
    if (row.segments.empty()) continue;
    row.lower.reserve(row.segments.size());
    for (const std::string& s : row.segments) row.lower.push_back(ToLowerUnicode(s));
    row.page = &page;
    // Records the index the row will take when it is pushed on the next line.
    by_depth[row.segments.size()].push_back(static_cast<uint32_t>(rows.size()));
    rows.push_back(std::move(row));
  }
  // Each depth is inferred on its own; its indices are moved in because they are used only once.
  for (auto& [depth, indices] : by_depth) InferDepth(rows, std::move(indices), depth, paths, &out);
  return out;
}

absl::StatusOr<std::vector<UrlTemplate>> UrlTemplatesForProperty(const ContextPtr& ctx,
                                                                 const storage::Queries& q,
                                                                 int64_t property_id) {
  // Both reads are covered by indexes, so neither walks a row past its page
  // bodies: the URLs in order from the (property_id, url) key, the issue
  // lists from the dashboard's index; they meet on the rowid.
  static constexpr std::string_view kURLs =
      "SELECT rowid, url FROM scrape_results WHERE property_id = ? ORDER BY url LIMIT ?";
  static constexpr std::string_view kIssues =
      "SELECT rowid, seo_verification_errors, security_verification_errors FROM scrape_results "
      "INDEXED BY idx_scrape_results_property_dashboard WHERE property_id = ?";
  ASSIGN_OR_RETURN(storage::Lease conn, q.db()->Acquire(ctx));
  // Shrinks the page cache and turns memory mapping off while these scans run. It is declared
  // after the lease, so it is destroyed first and restores the settings before the connection
  // returns to the pool.
  storage::ScanCache scan(*conn);
  std::vector<std::pair<int64_t, std::string>> urls;
  {
    // Each block borrows a statement the connection caches; Cached resets it on reuse.
    ASSIGN_OR_RETURN(storage::Statement * stmt, conn->Cached(kURLs));
    RETURN_IF_ERROR(stmt->BindAll(property_id, kTemplatePageLimit));
    while (true) {
      ASSIGN_OR_RETURN(bool row, stmt->Step());
      if (!row) break;
      urls.emplace_back(stmt->ColumnInt64(0), stmt->ColumnText(1));
    }
  }
  absl::flat_hash_map<int64_t, int64_t> issues;
  issues.reserve(urls.size());
  {
    ASSIGN_OR_RETURN(storage::Statement * stmt, conn->Cached(kIssues));
    RETURN_IF_ERROR(stmt->BindAll(property_id));
    while (true) {
      ASSIGN_OR_RETURN(bool row, stmt->Step());
      if (!row) break;
      // Adds the SEO and security counts. A row whose lists count 0 stays out of the map, and its
      // page later gets 0.
      const int64_t n = countVerificationErrors(stmt->ColumnOptionalText(1)) +
                        countVerificationErrors(stmt->ColumnOptionalText(2));
      if (n != 0) issues[stmt->ColumnInt64(0)] = n;
    }
  }
  std::vector<URLWithIssues> pages;
  pages.reserve(urls.size());
  // Rows the URL read did not return, past the page limit, leave unused entries in the issue map;
  // the URLs are moved out because `urls` is not read again.
  for (auto& [rowid, url] : urls) {
    auto it = issues.find(rowid);
    pages.push_back({std::move(url), it == issues.end() ? 0 : it->second});
  }
  std::vector<UrlTemplate> templates = ExtractTemplatesWithMapping(pages);
  // Higher page counts come first, so 3 pages put "/blog/:slug" ahead of "/about/team" with 1;
  // equal counts fall back to pattern order.
  std::stable_sort(templates.begin(), templates.end(),
                   [](const UrlTemplate& a, const UrlTemplate& b) {
                     if (a.page_count != b.page_count) return a.page_count > b.page_count;
                     return a.pattern < b.pattern;
                   });
  return templates;
}

}  // namespace orbisk::reports
