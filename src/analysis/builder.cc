#include "analysis/builder.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "analysis/builder_jsonld.h"
#include "analysis/builder_links.h"
#include "analysis/entities.h"
#include "analysis/hreflang.h"
#include "analysis/jsonld_validation.h"
#include "analysis/link_graph.h"
#include "analysis/seo_checks.h"
#include "common/hash.h"
#include "common/text.h"
#include "extract/main_content.h"
#include "extract/readable.h"
#include "html/selector.h"
#include "html/text.h"
#include "url/generic_url.h"

namespace orbisk::analysis {
namespace {

using model::VerificationIssue;

// The value of `attr` on the first element matching `selector`; "" when
// there is no such element or it lacks the attribute.
std::string FirstAttr(const html::Document& doc, std::string_view selector,
                      std::string_view attr) {
  html::Node node = doc.SelectFirst(selector);
  if (!node) return "";
  return std::string(node.AttrOr(attr));
}

// The meta elements of a page, looked up like meta[name='x'] and
// meta[property='x'] selectors (exact, case-sensitive values), in one pass.
class MetaElements {
 public:
  explicit MetaElements(const html::Document& doc) : metas_(doc.ElementsByTag("meta")) {}

  // content of the first meta element whose `key_attr` equals `key`.
  std::string Content(std::string_view key_attr, std::string_view key) const {
    for (html::Node meta : metas_) {
      if (meta.Attr(key_attr) == key) return std::string(meta.AttrOr("content"));
    }
    return "";
  }

 private:
  std::vector<html::Node> metas_;
};

// The scheme the page was fetched with, for the security checks: that of
// the page URL, "https" when it does not parse or has none.
std::string PageScheme(std::string_view page_url) {
  absl::StatusOr<url::GenericURL> u = url::Parse(page_url);
  if (!u.ok() || u->scheme.empty()) return "https";
  return u->scheme;
}

void Append(std::vector<VerificationIssue>& out, std::vector<VerificationIssue> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()),
             std::make_move_iterator(more.end()));
}

}  // namespace

std::string computeContentHash(std::string_view text) {
  // The words of `text` joined by single blanks, as CollapseSpace gives
  // them, in one pass with a fast path for ASCII.
  std::string collapsed;
  collapsed.reserve(text.size());
  bool gap = false;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    bool space;
    if (b < 0x80) {
      space = b == ' ' || (b >= '\t' && b <= '\r');
    } else {
      const DecodedRune d = DecodeRune(text.substr(i));
      len = static_cast<size_t>(d.size);
      space = IsSpace(d.rune);
    }
    if (space) {
      gap = true;
    } else {
      if (gap && !collapsed.empty()) collapsed.push_back(' ');
      gap = false;
      collapsed.append(text.data() + i, len);
    }
    i += len;
  }
  if (collapsed.empty()) return "";
  return Sha256Hex(collapsed);
}

std::vector<model::WebMCPTool> extractWebMCPFormTools(const html::Document& doc) {
  std::vector<model::WebMCPTool> tools;
  for (html::Node form : doc.Select("form[data-webmcp-tool], form[rel='webmcp-tool']")) {
    model::WebMCPTool tool;
    if (std::string_view v = form.AttrOr("data-webmcp-tool"); !v.empty()) {
      tool.name = std::string(v);
    } else if (std::optional<std::string_view> name = form.Attr("name")) {
      tool.name = std::string(*name);
    } else {
      tool.name = "unnamed_tool";
    }
    if (std::optional<std::string_view> title = form.Attr("title")) {
      tool.description = std::string(*title);
    } else if (std::optional<std::string_view> label = form.Attr("aria-label")) {
      tool.description = std::string(*label);
    } else {
      tool.description = "Declarative WebMCP form tool";
    }
    tool.input_schema = "declarative";
    tools.push_back(std::move(tool));
  }
  return tools;
}

namespace {

// Work a page result needs that can run beside the rest: the process's
// helper thread takes it when it is free, and the caller does it itself
// otherwise (or when the helper has not started it by the time the caller
// needs it). The helper thread starts once and stays, so pages pay no
// thread start.
class SideTask {
 public:
  // `beside` false keeps the work with the caller, who does it in Wait.
  explicit SideTask(std::function<void()> fn, bool beside = true) : fn_(std::move(fn)) {
    if (beside) Helper().Offer(this);
  }
  ~SideTask() { Wait(); }
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;

  // Returns once the work is done.
  void Wait() { Helper().Wait(this); }

 private:
  class HelperThread {
   public:
    HelperThread() {
      try {
        std::thread([this] { Run(); }).detach();
        available_ = true;
      } catch (const std::system_error&) {
        // No thread to be had: every caller does its own work.
      }
    }

    void Offer(SideTask* t) {
      absl::MutexLock lock(&mu_);
      // A busy helper leaves the task with its caller.
      if (available_ && pending_ == nullptr && !busy_) {
        pending_ = t;
        busy_ = true;
      }
    }

    void Wait(SideTask* t) {
      {
        absl::MutexLock lock(&mu_);
        if (t->done_) return;
        if (pending_ == t) {
          pending_ = nullptr;  // not started: the caller takes it back
          busy_ = false;
        } else if (t->taken_) {
          mu_.Await(absl::Condition(&t->done_));
          return;
        }
      }
      t->fn_();
      absl::MutexLock lock(&mu_);
      t->done_ = true;
    }

   private:
    bool HasPending() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return pending_ != nullptr; }

    void Run() {
      while (true) {
        SideTask* t;
        {
          absl::MutexLock lock(&mu_, absl::Condition(this, &HelperThread::HasPending));
          t = pending_;
          pending_ = nullptr;
          t->taken_ = true;
        }
        t->fn_();
        absl::MutexLock lock(&mu_);
        t->done_ = true;
        busy_ = false;
      }
    }

    absl::Mutex mu_;
    SideTask* pending_ ABSL_GUARDED_BY(mu_) = nullptr;  // offered, not started
    bool busy_ ABSL_GUARDED_BY(mu_) = false;            // a task offered or running
    bool available_ = false;
  };

  static HelperThread& Helper() {
    static HelperThread* const helper = new HelperThread();  // never destroyed
    return *helper;
  }

  std::function<void()> fn_;
  // Guarded by the helper's mutex.
  bool taken_ = false;  // the helper started it
  bool done_ = false;
};

}  // namespace

// Pages up to this size have their reader view worked out beside the rest.
constexpr size_t kReaderViewBesideBytes = size_t{1} << 20;

absl::StatusOr<BuiltPage> BuildResultFromHTML(PageInput input) {
  std::optional<html::Document> own_parse;
  if (input.document == nullptr) {
    absl::StatusOr<html::Document> parsed = html::Document::Parse(input.html);
    if (!parsed.ok()) return parsed.status();
    own_parse.emplace(*std::move(parsed));
  }
  const html::Document& doc = input.document != nullptr ? *input.document : *own_parse;
  const std::string& page_url = input.page_url;

  // The reader view only reads the tree: it is worked out beside the rest
  // of the result. Each extractor builds a working copy of the tree, some
  // thirty bytes per byte of a large page; for a large page the two copies
  // are not held at once, and the reader view waits for the main content.
  std::string readable_html;
  SideTask reader_view(
      [&doc, &page_url, &readable_html] {
        absl::StatusOr<extract::ReadableArticle> article =
            extract::ExtractReadableContent(doc, page_url, {.html_only = true});
        if (article.ok()) readable_html = std::move(article->html);
      },
      /*beside=*/input.html.size() <= kReaderViewBesideBytes);

  BuiltPage built;
  model::Result& r = built.result;
  r.url = page_url;
  r.title = html::TitleText(doc);
  const MetaElements meta(doc);
  r.description = meta.Content("name", "description");
  r.text = html::BodyText(doc);

  ExtractedJSONLD jsonld = extractJSONLD(input.html);

  r.open_graph.title = meta.Content("property", "og:title");
  r.open_graph.description = meta.Content("property", "og:description");
  r.open_graph.image = meta.Content("property", "og:image");
  r.open_graph.url = page_url;
  r.twitter_graph.card = meta.Content("name", "twitter:card");
  r.twitter_graph.handle = meta.Content("name", "twitter:site");
  r.twitter_graph.title = meta.Content("name", "twitter:title");
  r.twitter_graph.description = meta.Content("name", "twitter:description");
  r.twitter_graph.image = meta.Content("name", "twitter:image");
  r.twitter_graph.url = page_url;

  r.id = URLUUID(page_url);

  extract::MainContent main = extract::ExtractMainContent(doc, page_url);
  r.main_content_html = std::string(TrimSpace(main.html));
  r.content_author = std::string(TrimSpace(main.author));
  r.content_language = std::string(TrimSpace(main.language));
  r.content_sitename = std::string(TrimSpace(main.site_name));
  r.content_date = std::move(main.date);

  r.h1_count = static_cast<int>(doc.ElementsByTag("h1").size());
  r.canonical_url = FirstAttr(doc, "link[rel='canonical']", "href");

  r.image_count = static_cast<int>(doc.ElementsByTag("img").size());
  built.links = input.links.has_value() ? *std::move(input.links) : ReadLinks(doc);
  // The same-site list is part of the result of the call but comes from the
  // same pass over the links as the counts.
  LinkSummary links = SummarizeLinks(built.links, page_url, input.site_domain);
  r.internal_links_count = links.counts.internal;
  r.external_links_count = links.counts.external;

  r.content_hash = computeContentHash(r.text);
  r.webmcp_tools = extractWebMCPFormTools(doc);

  std::vector<VerificationIssue> jsonld_issues = std::move(jsonld.issues);
  Registry& registry = input.registry != nullptr ? *input.registry : GetRegistry();
  // A page without JSON-LD has none (null), not an empty list.
  if (!jsonld.values.empty()) {
    r.jsonld = nlohmann::json::array();
    for (nlohmann::json& value : jsonld.values) r.jsonld.push_back(std::move(value));
    const ValidateOptions options{input.jsonld_mode};
    for (const model::SchemaError& error : Validate(registry, r.jsonld, options)) {
      jsonld_issues.push_back(error.ToIssue());
    }
  }
  // The people, places, organisations and events the page's structured data
  // names, classified with the vocabulary validation just loaded (a page
  // with microdata only loads it here).
  if (!r.jsonld.is_null() || MayHaveMicrodata(input.html)) {
    if (r.jsonld.is_null()) registry.LoadDefinitions().IgnoreError();
    const std::shared_ptr<const Vocabulary> vocabulary = registry.Snapshot();
    r.extracted_entities = ExtractEntities(r.jsonld, &doc, input.html, vocabulary.get());
  }

  const std::string scheme = PageScheme(page_url);
  const SecurityHeaderMap no_headers;
  const SecurityHeaderMap& headers =
      input.security_headers ? *input.security_headers : no_headers;
  r.security_verification_errors = VerifySecurityHeaders(headers, scheme);
  r.security_grade = ComputeSecurityGrade(headers, scheme, r.security_verification_errors);

  std::vector<VerificationIssue> hreflang_issues = VerifyHreflang(doc, page_url);
  r.hreflang_links = ExtractHreflang(doc, page_url);

  reader_view.Wait();
  r.readable_html = std::move(readable_html);
  if (std::string_view main_text = TrimSpace(main.text); !main_text.empty()) {
    r.word_count = static_cast<int>(html::CountWords(main_text));
  } else {
    model::Result reader_only;
    reader_only.readable_html = r.readable_html;
    reader_only.text = r.text;
    r.word_count = static_cast<int>(html::CountWords(reader_only.BestExtractedText()));
  }

  r.status_code = input.status_code;
  r.redirect_count = input.redirect_count;
  r.redirect_chain = std::move(input.redirect_chain);
  r.response_time_ms = input.response_time_ms;
  r.content_encoding = std::move(input.content_encoding);
  r.x_robots_tag = std::move(input.x_robots_tag);
  if (input.security_headers) r.security_headers = std::move(*input.security_headers);
  r.robots_disallowed = input.robots_disallowed;
  if (!input.extractors.empty()) {
    if (std::optional<std::map<std::string, std::string>> values =
            runCustomExtractors(doc, input.html, input.extractors)) {
      r.custom_extractions = *std::move(values);
    }
  }
  r.html = std::move(input.html);

  r.seo_verification_errors = Verify(r, &doc);
  Append(r.seo_verification_errors, std::move(jsonld_issues));
  Append(r.seo_verification_errors, std::move(hreflang_issues));

  built.same_site_links = std::move(links.same_site_links);
  return built;
}

}  // namespace orbisk::analysis
