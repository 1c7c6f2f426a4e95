/*
 * Scores both extractors on a corpus directory in which every subfolder holding source.html is one
 * page. For each page it reads the expected text (expected.html rendered to plain text, or
 * expected.txt) and the expected metadata (expected-metadata.json). It runs the reader and the
 * main-content extractor on one parsed document, timing each, and compares their text by four-word
 * shingles and the title, byline, site name and date by normalised equality. The per-page scores
 * are pooled so that every page weighs the same. FormatEval renders the result as a per-page
 * table, a summary, the worst pages and the metadata mismatches.
 */
#include "extract/eval.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "common/text.h"
#include "extract/main_content.h"
#include "extract/metadata.h"
#include "extract/plain_text.h"
#include "extract/readable.h"
#include "html/document.h"
#include "nlohmann/json.hpp"

namespace orbisk::extract {
namespace {

namespace fs = std::filesystem;

// Used when the metadata gives no "url".
constexpr std::string_view kDefaultURL = "http://fakehost/test/page.html";

// Splits on white space and joins overlapping four-word runs with single spaces: "a b c d e" gives
// "a b c d" and "b c d e". Fewer than four words give one shingle of all of them.
std::vector<std::string> Shingles(std::string_view text) {
  std::vector<std::string_view> words = Fields(text);
  std::vector<std::string> out;
  if (words.empty()) return out;
  if (words.size() < 4) {
    std::string s;
    for (auto w : words) {
      if (!s.empty()) s += ' ';
      s.append(w);
    }
    out.push_back(std::move(s));
    return out;
  }
  out.reserve(words.size() - 3);
  for (size_t i = 0; i + 4 <= words.size(); ++i) {
    std::string s;
    for (size_t k = 0; k < 4; ++k) {
      if (k > 0) s += ' ';
      s.append(words[i + k]);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Returns false only when the file cannot be opened; otherwise *out is replaced.
bool ReadFile(const fs::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// A missing or non-string field reads as empty, so an absent expectation matches only an empty
// extraction.
std::string JsonText(const nlohmann::json& meta, const char* key) {
  auto it = meta.find(key);
  if (it == meta.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

bool SameText(std::string_view expected, std::string_view actual) {
  return CollapseSpace(expected) == CollapseSpace(actual);
}

// Author names compare without a leading "By".
bool SameAuthor(std::string_view expected, std::string_view actual) {
  auto strip = [](std::string_view s) {
    std::string c = CollapseSpace(s);
    // The size check keeps a bare "By" intact; "by Jane Doe" compares equal to "Jane Doe".
    if (c.size() > 3 && (c[0] == 'B' || c[0] == 'b') && (c[1] == 'Y' || c[1] == 'y') && c[2] == ' ') {
      c.erase(0, 3);
    }
    return c;
  };
  return strip(expected) == strip(actual);
}

bool SameDate(std::string_view expected, std::string_view actual) {
  // Both empty is a match, and exactly one empty is a mismatch.
  if (TrimSpace(expected).empty() || TrimSpace(actual).empty()) {
    return TrimSpace(expected).empty() && TrimSpace(actual).empty();
  }
  const std::string e = NormalizeDate(expected);
  const std::string a = NormalizeDate(actual);
  // If either side fails to normalise, the dates fall back to whitespace-collapsed text equality.
  if (!e.empty() && !a.empty()) return e == a;
  return SameText(expected, actual);
}

}  // namespace

// Compares the shingles as multisets. tp, fp and fn are stored as fractions of their sum, so every
// page adds exactly 1 when pooled, whatever its length.
ShingleScore ShingleF1(std::string_view expected, std::string_view actual) {
  const std::vector<std::string> e = Shingles(expected);
  const std::vector<std::string> a = Shingles(actual);
  ShingleScore score;
  // Nothing expected and nothing extracted scores as perfect, with tp 1 so pooling counts it as a
  // full hit.
  if (e.empty() && a.empty()) {
    score.precision = score.recall = score.f1 = 1;
    score.tp = 1;
    return score;
  }
  absl::flat_hash_map<std::string_view, int> counts;
  for (const std::string& s : e) ++counts[s];
  size_t common = 0;
  // Decrementing the count means a repeated shingle matches no more often than it occurs in the
  // expected text.
  for (const std::string& s : a) {
    auto it = counts.find(s);
    if (it != counts.end() && it->second > 0) {
      --it->second;
      ++common;
    }
  }
  // With expected "a b c d e" (2 shingles) and actual "a b c d e f" (3): common is 2, fp 1, fn 0,
  // sum 3, so tp = 2/3, precision = 2/3 and recall = 1.
  const double tp = static_cast<double>(common);
  const double fp = static_cast<double>(a.size() - common);
  const double fn = static_cast<double>(e.size() - common);
  const double sum = tp + fp + fn;
  score.tp = tp / sum;
  score.fp = fp / sum;
  score.fn = fn / sum;
  if (!a.empty()) score.precision = tp / static_cast<double>(a.size());
  if (!e.empty()) score.recall = tp / static_cast<double>(e.size());
  // When nothing matches, precision and recall are both 0, and this guard avoids dividing by zero.
  if (common > 0) score.f1 = 2 * score.precision * score.recall / (score.precision + score.recall);
  return score;
}

// Sums the per-page fractions. A perfect long page (tp 1) and a fully missed short one (fn 1) give
// precision 1, recall 1/2 and F1 2/3, whatever the page lengths.
ShingleScore PoolScores(const std::vector<ShingleScore>& pages) {
  ShingleScore pooled;
  for (const ShingleScore& p : pages) {
    pooled.tp += p.tp;
    pooled.fp += p.fp;
    pooled.fn += p.fn;
  }
  if (pooled.tp + pooled.fp > 0) pooled.precision = pooled.tp / (pooled.tp + pooled.fp);
  if (pooled.tp + pooled.fn > 0) pooled.recall = pooled.tp / (pooled.tp + pooled.fn);
  if (pooled.precision + pooled.recall > 0) {
    pooled.f1 = 2 * pooled.precision * pooled.recall / (pooled.precision + pooled.recall);
  }
  return pooled;
}

absl::StatusOr<CorpusEval> EvaluateCorpus(const std::string& dir, const EvalOptions& options) {
  const std::string& dump_dir = options.dump_dir;
  std::vector<fs::path> folders;
  std::error_code ec;
  // The error_code overload does not throw; ec is checked after the loop.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_directory() && fs::exists(entry.path() / "source.html")) {
      folders.push_back(entry.path());
    }
  }
  if (ec) return absl::NotFoundError("read corpus " + dir + ": " + ec.message());
  if (folders.empty()) return absl::NotFoundError("no pages in " + dir);
  // Sorting makes the split into parts independent of directory order.
  std::sort(folders.begin(), folders.end());
  if (options.part != CorpusPart::kAll) {
    std::vector<fs::path> part;
    for (size_t i = 0; i < folders.size(); ++i) {
      // Sorted positions 2, 5, 8, ... are held out: for pages a to g that is c and f.
      const bool held_out = i % 3 == 2;
      if (held_out == (options.part == CorpusPart::kHeldOut)) part.push_back(folders[i]);
    }
    folders = std::move(part);
    if (folders.empty()) return absl::NotFoundError("no pages in that part of " + dir);
  }
  if (!dump_dir.empty()) {
    fs::create_directories(dump_dir, ec);
    if (ec) return absl::InternalError("create " + dump_dir + ": " + ec.message());
  }

  CorpusEval eval;
  for (const fs::path& folder : folders) {
    PageEval page;
    page.name = folder.filename().string();
    std::string source;
    // An unreadable source stays empty and is left for the parser to judge.
    ReadFile(folder / "source.html", &source);
    nlohmann::json meta = nlohmann::json::object();
    std::string meta_text;
    if (ReadFile(folder / "expected-metadata.json", &meta_text)) {
      // Parsing without exceptions yields a discarded value on bad JSON, and any non-object is
      // replaced so the lookups below stay valid.
      meta = nlohmann::json::parse(meta_text, nullptr, false);
      if (!meta.is_object()) meta = nlohmann::json::object();
    }
    // Only pages stating one of the four compared fields enter the metadata averages.
    page.has_metadata = meta.contains("title") || meta.contains("byline") ||
                        meta.contains("siteName") || meta.contains("publishedTime");
    if (auto it = meta.find("readerable"); it != meta.end() && it->is_boolean()) {
      page.readerable = it->get<bool>();
    }
    std::string url = JsonText(meta, "url");
    if (url.empty()) url = std::string(kDefaultURL);

    std::string expected_text;
    std::string expected_html;
    // expected.html takes precedence. If it fails to parse, the expected text stays empty and
    // expected.txt is not tried.
    if (ReadFile(folder / "expected.html", &expected_html)) {
      if (auto doc = html::Document::Parse(expected_html); doc.ok()) {
        expected_text = PlainText(*doc, doc->Root());
      }
    } else {
      ReadFile(folder / "expected.txt", &expected_text);
    }

    std::string reader_text;
    std::string main_text;
    absl::StatusOr<html::Document> doc = html::Document::Parse(source);
    if (doc.ok()) {
      // Both extractors run on the same parsed document, reader first. reader_ms spans start to
      // mid, and main_ms spans mid to end.
      auto start = std::chrono::steady_clock::now();
      absl::StatusOr<ReadableArticle> article = ExtractReadableContent(*doc, url);
      auto mid = std::chrono::steady_clock::now();
      MainContent main = ExtractMainContent(*doc, url);
      auto end = std::chrono::steady_clock::now();
      page.reader_ms = std::chrono::duration<double, std::milli>(mid - start).count();
      page.main_ms = std::chrono::duration<double, std::milli>(end - mid).count();
      // On reader failure the default-constructed article is scored, so its empty fields are
      // compared and the error is recorded.
      ReadableArticle r;
      if (article.ok()) {
        r = *std::move(article);
      } else {
        page.reader_error = std::string(article.status().message());
      }
      reader_text = r.text;
      main_text = main.text;
      page.reader_title = SameText(JsonText(meta, "title"), r.title);
      page.reader_byline = SameText(JsonText(meta, "byline"), r.byline);
      page.reader_site = SameText(JsonText(meta, "siteName"), r.site_name);
      page.reader_date = SameDate(JsonText(meta, "publishedTime"), r.published_time);
      page.main_title = SameText(JsonText(meta, "title"), main.title);
      page.main_author = SameAuthor(JsonText(meta, "byline"), main.author);
      page.main_site = SameText(JsonText(meta, "siteName"), main.site_name);
      page.main_date = SameDate(JsonText(meta, "publishedTime"), main.date);
      const char* keys[4] = {"title", "byline", "siteName", "publishedTime"};
      for (int k = 0; k < 4; ++k) page.expected_meta[k] = JsonText(meta, keys[k]);
      page.reader_meta[0] = r.title;
      page.reader_meta[1] = r.byline;
      page.reader_meta[2] = r.site_name;
      page.reader_meta[3] = r.published_time;
      page.main_meta[0] = main.title;
      page.main_meta[1] = main.author;
      page.main_meta[2] = main.site_name;
      page.main_meta[3] = main.date;
    } else {
      // An unparsable source leaves both texts empty and the metadata flags at their defaults.
      page.reader_error = std::string(doc.status().message());
    }
    page.reader = ShingleF1(expected_text, reader_text);
    page.main = ShingleF1(expected_text, main_text);
    // Another tool's output, looked up by page name, .html first and then .txt. A missing file
    // scores as an empty extraction.
    if (!options.other_dir.empty()) {
      std::string other_text;
      std::string other_html;
      if (ReadFile(fs::path(options.other_dir) / (page.name + ".html"), &other_html)) {
        if (auto d = html::Document::Parse(other_html); d.ok()) {
          other_text = PlainText(*d, d->Root());
        }
      } else {
        ReadFile(fs::path(options.other_dir) / (page.name + ".txt"), &other_text);
      }
      page.other = ShingleF1(expected_text, other_text);
    }
    if (!dump_dir.empty()) {
      // Writes three texts per page; any failed write aborts the whole evaluation.
      for (const auto& [suffix, text] : {std::pair<const char*, const std::string*>{".reader.txt", &reader_text},
                                         {".main.txt", &main_text},
                                         {".expected.txt", &expected_text}}) {
        const fs::path out = fs::path(dump_dir) / (page.name + suffix);
        std::ofstream f(out, std::ios::binary);
        f << *text;
        if (!f) return absl::InternalError("write " + out.string());
      }
    }
    eval.pages.push_back(std::move(page));
  }
  std::vector<ShingleScore> reader_scores, main_scores, other_scores;
  for (const PageEval& p : eval.pages) {
    reader_scores.push_back(p.reader);
    main_scores.push_back(p.main);
    // Other scores are collected for every page but pooled only when other_dir is set.
    other_scores.push_back(p.other);
  }
  eval.reader = PoolScores(reader_scores);
  eval.main = PoolScores(main_scores);
  if (!options.other_dir.empty()) {
    eval.has_other = true;
    eval.other = PoolScores(other_scores);
  }
  // folders is non-empty here, and each folder adds one page, so n is never zero. The mean F1
  // weighs every page alike.
  const double n = static_cast<double>(eval.pages.size());
  for (const PageEval& p : eval.pages) {
    eval.reader_f1 += p.reader.f1 / n;
    eval.main_f1 += p.main.f1 / n;
    if (p.has_metadata) ++eval.metadata_pages;
  }
  // Averages run over metadata pages only, each bool adding 0 or 1; the max guards a corpus
  // without metadata.
  const double m = std::max(1, eval.metadata_pages);
  for (const PageEval& p : eval.pages) {
    if (!p.has_metadata) continue;
    eval.reader_title += p.reader_title / m;
    eval.reader_byline += p.reader_byline / m;
    eval.reader_site += p.reader_site / m;
    eval.reader_date += p.reader_date / m;
    eval.main_title += p.main_title / m;
    eval.main_author += p.main_author / m;
    eval.main_site += p.main_site / m;
    eval.main_date += p.main_date / m;
  }
  return eval;
}

// Layout is fixed-width: an optional per-page table, the pooled summary, metadata rates when any
// page has metadata, the worst pages for each extractor, then optional mismatches.
std::string FormatEval(const CorpusEval& eval, const FormatOptions& options) {
  // Four columns T, B, S and D, for title, byline or author, site and date, with '-' for a miss.
  auto flags = [](bool a, bool b, bool c, bool d) {
    std::string s;
    s += a ? 'T' : '-';
    s += b ? 'B' : '-';
    s += c ? 'S' : '-';
    s += d ? 'D' : '-';
    return s;
  };
  std::string out;
  if (options.pages) {
    out += absl::StrFormat("%-34s %7s %7s %7s  %7s %7s %7s  %-4s %-4s  %7s %7s\n", "page", "rd.P",
                           "rd.R", "rd.F1", "mc.P", "mc.R", "mc.F1", "rd", "mc", "rd.ms", "mc.ms");
    for (const PageEval& p : eval.pages) {
      out += absl::StrFormat(
          "%-34s %7.3f %7.3f %7.3f  %7.3f %7.3f %7.3f  %-4s %-4s  %7.2f %7.2f%s\n", p.name,
          p.reader.precision, p.reader.recall, p.reader.f1, p.main.precision, p.main.recall,
          p.main.f1, flags(p.reader_title, p.reader_byline, p.reader_site, p.reader_date),
          flags(p.main_title, p.main_author, p.main_site, p.main_date), p.reader_ms, p.main_ms,
          p.reader_error.empty() ? "" : "  (" + p.reader_error + ")");
    }
    out += "\n";
  }
  out += absl::StrFormat("pages: %d\n", static_cast<int>(eval.pages.size()));
  out += absl::StrFormat("%-13s %9s %9s %9s %9s\n", "", "precision", "recall", "F1", "mean F1");
  out += absl::StrFormat("%-13s %9.4f %9.4f %9.4f %9.4f\n", "reader view", eval.reader.precision,
                         eval.reader.recall, eval.reader.f1, eval.reader_f1);
  out += absl::StrFormat("%-13s %9.4f %9.4f %9.4f %9.4f\n", "main content", eval.main.precision,
                         eval.main.recall, eval.main.f1, eval.main_f1);
  if (eval.has_other) {
    double mean = 0;
    // The mean F1 of the other tool is computed here from the per-page scores.
    for (const PageEval& p : eval.pages) mean += p.other.f1 / static_cast<double>(eval.pages.size());
    out += absl::StrFormat("%-13s %9.4f %9.4f %9.4f %9.4f\n", options.other_name,
                           eval.other.precision, eval.other.recall, eval.other.f1, mean);
  }
  if (eval.metadata_pages > 0) {
    out += absl::StrFormat("metadata matches over %d pages:\n", eval.metadata_pages);
    out += absl::StrFormat("  reader view   title %.3f  byline %.3f  site name %.3f  date %.3f\n",
                           eval.reader_title, eval.reader_byline, eval.reader_site,
                           eval.reader_date);
    out += absl::StrFormat("  main content  title %.3f  author %.3f  site name %.3f  date %.3f\n",
                           eval.main_title, eval.main_author, eval.main_site, eval.main_date);
  }
  for (const bool reader : {true, false}) {
    std::vector<const PageEval*> worst;
    for (const PageEval& p : eval.pages) worst.push_back(&p);
    auto score = [reader](const PageEval* p) -> const ShingleScore& {
      return reader ? p->reader : p->main;
    };
    // stable_sort keeps tied pages in their sorted folder order.
    std::stable_sort(worst.begin(), worst.end(), [&](const PageEval* a, const PageEval* b) {
      return score(a).f1 < score(b).f1;
    });
    // A negative worst count is treated as 0, which skips the section.
    if (worst.size() > static_cast<size_t>(std::max(0, options.worst))) {
      worst.resize(static_cast<size_t>(std::max(0, options.worst)));
    }
    if (worst.empty()) continue;
    out += absl::StrFormat("\nworst pages, %s:\n", reader ? "reader view" : "main content");
    for (const PageEval* p : worst) {
      out += absl::StrFormat("  %-66s P %.3f  R %.3f  F1 %.3f%s\n", p->name, score(p).precision,
                             score(p).recall, score(p).f1,
                             reader && !p->reader_error.empty() ? "  (" + p->reader_error + ")" : "");
    }
  }
  if (options.mismatches) {
    out += "\nmetadata mismatches (field: expected | reader | main):\n";
    const char* names[4] = {"title", "byline", "site", "date"};
    for (const PageEval& p : eval.pages) {
      if (!p.has_metadata) continue;
      const bool reader_ok[4] = {p.reader_title, p.reader_byline, p.reader_site, p.reader_date};
      const bool main_ok[4] = {p.main_title, p.main_author, p.main_site, p.main_date};
      for (int k = 0; k < 4; ++k) {
        // Lists a field when either extractor misses it; the '*' marks which side failed.
        if (reader_ok[k] && main_ok[k]) continue;
        out += absl::StrFormat("%-30s %-6s %s | %s%s | %s%s\n", p.name, names[k],
                               Quote(p.expected_meta[k]), reader_ok[k] ? "" : "*",
                               Quote(p.reader_meta[k]), main_ok[k] ? "" : "*",
                               Quote(p.main_meta[k]));
      }
    }
  }
  return out;
}

}  // namespace orbisk::extract
