#include "support/service_standin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <utility>

#include "httplib.h"

namespace orbisk::testing {
namespace {

using nlohmann::json;

// Decodes %XX escapes, which need two more characters after the '%'; '+' is left alone. Example:
// "sc-domain%3A<host>" becomes "sc-domain:<host>". A '%' that sscanf cannot read as hex is kept as
// it is.
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int v = 0;
      if (std::sscanf(s.substr(i + 1, 2).c_str(), "%2x", &v) == 1) {
        out.push_back(static_cast<char>(v));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The Search Console site named in a wrapped query URL
// ".../webmasters/v3/sites/<site>/searchAnalytics/query".
std::string SiteOf(const std::string& url) {
  const std::string open = "/sites/";
  const std::string close = "/searchAnalytics/";
  // Takes the first "/sites/" and the last "/searchAnalytics/", so slashes inside the site part
  // survive even if they are not escaped.
  const size_t a = url.find(open);
  const size_t b = url.rfind(close);
  if (a == std::string::npos || b == std::string::npos || b < a) return "";
  return PercentDecode(url.substr(a + open.size(), b - a - open.size()));
}

// The address pages of `site` live at, without a trailing slash.
std::string SiteBase(const std::string& site) {
  std::string base = site;
  // The 10 characters removed are "sc-domain:", so a domain property becomes an https address.
  // Trailing slashes are stripped so base + "/path" joins with exactly one slash.
  if (base.rfind("sc-domain:", 0) == 0) base = "https://" + base.substr(10);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Prints a double in JSON's shortest form instead of the six fixed decimals of std::to_string.
std::string Number(double v) {
  json j = v;
  return j.dump();
}

json GscRows(const std::vector<PageTraffic>& traffic, const std::string& base,
             const json& body) {
  std::vector<std::string> dims;
  if (body.contains("dimensions") && body["dimensions"].is_array()) {
    for (const json& d : body["dimensions"]) {
      if (d.is_string()) dims.push_back(d.get<std::string>());
    }
  }
  // With no integer rowLimit, 1000 rows is the cap. A limit of 0 or less yields an empty array.
  int64_t limit = 1000;
  if (body.contains("rowLimit") && body["rowLimit"].is_number_integer()) {
    limit = body["rowLimit"].get<int64_t>();
  }
  std::string page_filter;
  if (body.contains("dimensionFilterGroups")) {
    // Only the first filter of the first group is used. Any exception raised while reading it
    // leaves the page filter empty, so every page is answered.
    try {
      page_filter = body["dimensionFilterGroups"][0]["filters"][0]["expression"];
    } catch (const std::exception&) {
    }
  }
  struct Row {
    std::string page, query;
    double clicks, impressions, position;
  };
  std::vector<Row> rows;
  // With "query" among the dimensions there is one row per page and query; otherwise there is one
  // row per page holding the page's totals.
  const bool by_query = std::find(dims.begin(), dims.end(), "query") != dims.end();
  for (const PageTraffic& p : traffic) {
    const std::string page = base + p.path;
    if (!page_filter.empty() && page != page_filter) continue;
    if (!by_query) {
      rows.push_back({page, "", p.clicks, p.impressions, p.position});
      continue;
    }
    for (const QueryTraffic& q : p.queries) {
      rows.push_back({page, q.query, q.clicks, q.impressions, q.position});
    }
  }
  // Search Console answers the busiest rows first.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.clicks > b.clicks; });
  json out = json::array();
  for (const Row& r : rows) {
    if (static_cast<int64_t>(out.size()) >= limit) break;
    json keys = json::array();
    // Keys follow the request's dimension order, and any dimension other than "query" is answered
    // with the page address.
    for (const std::string& d : dims) keys.push_back(d == "query" ? r.query : r.page);
    out.push_back({{"keys", keys},
                   {"clicks", r.clicks},
                   {"impressions", r.impressions},
                   {"ctr", r.impressions > 0 ? r.clicks / r.impressions : 0.0},
                   {"position", r.position}});
  }
  return out;
}

// Every metric value is written as a string, in the order sessions, views, duration, bounce.
json Metrics(int64_t sessions, int64_t views, double duration, double bounce) {
  return json::array({{{"value", std::to_string(sessions)}},
                      {{"value", std::to_string(views)}},
                      {{"value", Number(duration)}},
                      {{"value", Number(bounce)}}});
}

json Ga4Answer(const std::vector<PageTraffic>& traffic, const json& body) {
  const bool by_page = body.contains("dimensions") && body["dimensions"].is_array() &&
                       !body["dimensions"].empty();
  json rows = json::array();
  if (by_page) {
    int64_t limit = 10000;
    // The limit arrives as a string and is parsed with stoll. It counts rows added, not pages
    // scanned.
    if (body.contains("limit") && body["limit"].is_string()) {
      limit = std::stoll(body["limit"].get<std::string>());
    }
    for (const PageTraffic& p : traffic) {
      if (static_cast<int64_t>(rows.size()) >= limit) break;
      // Pages with neither sessions nor views are left out, such as the two pages at the end of
      // SampleSiteTraffic that only Search Console knows.
      if (p.sessions == 0 && p.page_views == 0) continue;
      rows.push_back({{"dimensionValues", json::array({{{"value", p.path}}})},
                      {"metricValues", Metrics(p.sessions, p.page_views,
                                               p.average_session_duration, p.bounce_rate)}});
    }
  } else {
    int64_t sessions = 0, views = 0;
    double duration = 0, bounce = 0;
    for (const PageTraffic& p : traffic) {
      sessions += p.sessions;
      views += p.page_views;
      // Duration and bounce are averaged weighted by sessions. Pages with 100 sessions at 60 s and
      // 300 sessions at 100 s give (6000 + 30000) / 400 = 90 s.
      duration += p.average_session_duration * static_cast<double>(p.sessions);
      bounce += p.bounce_rate * static_cast<double>(p.sessions);
    }
    // No sessions means no rows: rowCount is 0 and the "rows" key is left out.
    if (sessions > 0) {
      rows.push_back({{"metricValues",
                       Metrics(sessions, views, duration / static_cast<double>(sessions),
                               bounce / static_cast<double>(sessions))}});
    }
  }
  json answer = {{"kind", "analyticsData#runReport"}, {"rowCount", rows.size()}};
  if (!rows.empty()) answer["rows"] = rows;
  return answer;
}

// The text after `marker` up to the first of `ends`, or "".
std::string After(const std::string& text, const std::string& marker, const std::string& ends) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  const size_t from = at + marker.size();
  // ends is a set of characters, not a sequence, so ")\n" stops at the first ')' or newline. If
  // none follows, the rest of the text is taken.
  const size_t to = text.find_first_of(ends, from);
  return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The prompt of a generateContent body: the first text part of the first
// content.
std::string PromptOf(const json& body) {
  try {
    // at() throws on any missing key or index, and every such case returns "".
    return body.at("contents").at(0).at("parts").at(0).at("text").get<std::string>();
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

// The property URL and page URL are pulled from labelled lines in the prompt. The page source is
// added only when the prompt names a page.
std::string StandinActionPlanJSON(const std::string& prompt, bool invented) {
  const std::string property_url = After(prompt, "Property URL: ", "\n");
  const std::string page_url = After(prompt, "(URL=", ")\n");
  json quick_sources = json::array({{{"kind", "app"}, {"route", "verifications"}}});
  if (!page_url.empty()) quick_sources.push_back({{"kind", "page"}, {"url", page_url}});
  json items = json::array(
      {{{"title", "Write a meta description for every page that lacks one"},
        {"details", "Pages with traffic are missing descriptions. Start with the busiest."},
        {"sources", quick_sources}}});
  // The invented item cites sources the prompt never gave: a page under the property, a foreign
  // host, and app routes the quick-win item does not use.
  if (invented) {
    items.push_back({{"title", "Fix the pages the crawl never saw"},
                     {"details", "These sources are not in the briefing."},
                     {"sources", json::array({{{"kind", "page"},
                                               {"url", property_url + "made-up-page.html"}},
                                              {{"kind", "page"},
                                               {"url", "https://elsewhere.example/"}},
                                              {{"kind", "app"}, {"route", "admin-console"}},
                                              {{"kind", "app"}, {"route", "/Sitemaps/"}}})}});
  }
  json plan = {
      {"property_id", 0},
      {"property_name", ""},
      {"summary", "Fix the missing descriptions first, then link the orphan pages."},
      {"sections",
       json::array({{{"title", "Quick Win (Next 7 Days)"}, {"items", items}},
                    {{"title", "Site Architecture & Links"},
                     {"items", json::array({{{"title", "Link the home page to its orphans"},
                                             {"sources", json::array({{{"kind", "page"},
                                                                       {"url", property_url},
                                                                       {"label", "Home page"}}})}}})}}})},
  };
  return plan.dump(2);
}

// Wraps text as the only candidate's only part, with finishReason STOP and fixed token counts.
std::string GenerateContentAnswer(const std::string& text) {
  json answer = {
      {"candidates", json::array({{{"content", {{"role", "model"},
                                                {"parts", json::array({{{"text", text}}})}}},
                                   {"finishReason", "STOP"},
                                   {"index", 0}}})},
      {"usageMetadata", {{"promptTokenCount", 1200}, {"candidatesTokenCount", 300},
                         {"totalTokenCount", 1500}}},
      {"modelVersion", "gemini-3-flash-preview"},
  };
  return answer.dump();
}

// For every page, the clicks of its query rows add up to the page's clicks. On every page that
// lists queries, their impressions also add up to the page's impressions. This keeps per-page and
// per-query answers consistent. The rows are not in click order; GscRows sorts them.
std::vector<PageTraffic> SampleSiteTraffic() {
  // path, clicks, impressions, position, sessions, views, bounce, duration, queries
  return {
      {"/", 412, 9800, 3.1, 1630, 2410, 0.38, 96.0,
       {{"northwind outfitters", 301, 1200, 1.0},
        {"outdoor gear tromso", 64, 2900, 4.2},
        {"cold coast hiking gear", 47, 5700, 8.9}}},
      {"/products/fjord-shell-jacket.html", 188, 6100, 5.4, 540, 720, 0.41, 131.5,
       {{"fjord shell jacket", 122, 900, 1.4},
        {"waterproof shell jacket", 66, 5200, 9.8}}},
      {"/products/tundra-down-parka.html", 143, 4800, 6.2, 415, 560, 0.44, 118.0,
       {{"tundra down parka", 97, 600, 1.6}, {"warm down parka women", 46, 4200, 11.3}}},
      {"/blog/waxing-jackets.html", 96, 5300, 7.8, 260, 301, 0.52, 204.0,
       {{"how to wax a jacket", 71, 3400, 6.1}, {"waxing jackets", 25, 1900, 9.4}}},
      {"/blog/waxing-jackets-copy.html", 31, 2700, 12.4, 72, 80, 0.66, 88.0,
       {{"waxing jackets", 19, 1500, 11.2}, {"how to wax a jacket", 12, 1200, 14.0}}},
      {"/blog/winter-layering.html", 84, 3900, 6.9, 230, 275, 0.47, 187.0,
       {{"winter layering guide", 58, 2100, 4.8}, {"base layer merino", 26, 1800, 12.9}}},
      {"/products/polar-merino-base.html", 52, 2600, 8.3, 150, 190, 0.45, 101.0,
       {{"merino base layer", 39, 1700, 7.7}, {"base layer merino", 13, 900, 10.2}}},
      {"/blog/storm-shelter.html", 47, 2200, 9.1, 120, 133, 0.58, 143.0,
       {{"storm shelter camping", 47, 2200, 9.1}}},
      {"/products/cairn-hiking-boots.html", 45, 3100, 10.6, 140, 205, 0.39, 122.0,
       {{"cairn hiking boots", 33, 400, 2.1}, {"leather hiking boots", 12, 2700, 18.4}}},
      {"/blog/boot-fitting.html", 38, 1800, 8.8, 105, 118, 0.5, 176.0,
       {{"how should hiking boots fit", 38, 1800, 8.8}}},
      {"/products/skerry-dry-bag.html", 29, 1400, 9.9, 88, 120, 0.43, 84.0,
       {{"dry bag kayak", 29, 1400, 9.9}}},
      {"/blog/kayak-packing-list.html", 27, 1650, 11.0, 80, 92, 0.55, 162.0,
       {{"sea kayak packing list", 27, 1650, 11.0}}},
      {"/products/", 22, 1300, 12.7, 310, 455, 0.35, 73.0,
       {{"northwind gear", 22, 1300, 12.7}}},
      {"/blog/aurora-photography.html", 19, 2900, 14.8, 64, 70, 0.61, 151.0,
       {{"aurora photography tips", 19, 2900, 14.8}}},
      {"/blog/", 11, 700, 15.2, 140, 160, 0.42, 58.0, {{"northwind journal", 11, 700, 15.2}}},
      {"/products/lantern-headlamp.html", 9, 800, 16.3, 40, 52, 0.48, 70.0,
       {{"lantern headlamp", 9, 800, 16.3}}},
      {"/sale.html", 8, 950, 13.5, 95, 130, 0.33, 66.0, {{"outdoor gear sale", 8, 950, 13.5}}},
      {"/about.html", 6, 300, 9.0, 45, 50, 0.57, 48.0, {{"northwind outfitters about", 6, 300, 9.0}}},
      {"/blog/midnight-sun-trip.html", 4, 650, 21.0, 20, 22, 0.7, 95.0,
       {{"midnight sun hiking", 4, 650, 21.0}}},
      {"/products/harbour-wool-hat.html", 0, 420, 27.5, 12, 15, 0.6, 41.0,
       {{"wool hat", 0, 420, 27.5}}},
      {"/shipping.html", 0, 120, 18.0, 30, 33, 0.4, 39.0, {}},
      // Pages that are gone or were never published: Search Console still knows them.
      {"/products/glacier-gaiters.html", 14, 900, 11.8, 0, 0, 0, 0,
       {{"glacier gaiters", 14, 900, 11.8}}},
      {"/products/fell-gloves.html", 0, 260, 24.0, 0, 0, 0, 0, {{"fell gloves", 0, 260, 24.0}}},
  };
}

ServiceStandin::ServiceStandin(Options options) : options_(std::move(options)) {}

// Only the token and traffic are set; every other option keeps its default.
ServiceStandin::ServiceStandin(std::string token, std::vector<PageTraffic> traffic) {
  options_.token = std::move(token);
  options_.traffic = std::move(traffic);
}

// Stop joins the server thread before the mutex and the recorded requests are destroyed.
ServiceStandin::~ServiceStandin() { Stop(); }

void ServiceStandin::Install() {
  // Each call builds a new server. Start and Listen call this before binding.
  server_ = std::make_unique<httplib::Server>();
  // One request per connection: a stop never waits for an idle keep-alive.
  server_->set_keep_alive_max_count(1);
  auto handle = [this](const std::string& endpoint) {
    return [this, endpoint](const httplib::Request& req, httplib::Response& res) {
      Request record;
      // The request is recorded before the token check, so rejected calls also appear in
      // Requests().
      record.path = req.path;
      record.authorization = req.get_header_value("Authorization");
      record.content_type = req.get_header_value("Content-Type");
      record.body = req.body;
      // An unparsable body becomes JSON null instead of throwing; the object check below then
      // answers 400.
      record.json = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
      if (record.json.is_discarded()) record.json = nullptr;
      Mode mode;
      int delay_ms;
      size_t huge;
      {
        // mode_, delay_ms_ and huge_bytes_ are copied under the lock, so a SetMode call during the
        // request cannot change it halfway.
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(record);
        mode = mode_;
        delay_ms = delay_ms_;
        huge = huge_bytes_;
      }
      // A wrong token gets 401 in every mode, before any failure mode is applied.
      if (record.authorization != "Bearer " + options_.token) {
        res.status = 401;
        res.set_content(R"({"code":"unauthorized","message":"invalid service token"})",
                        "application/json");
        return;
      }
      switch (mode) {
        case Mode::kNormal:
          break;
        case Mode::kReauth:
          res.status = 401;
          res.set_content(json{{"code", "google_reauth_required"},
                               {"message", options_.reauth_message}}
                              .dump(),
                          "application/json");
          return;
        case Mode::kReauthPlain:
          res.status = 401;
          res.set_content("  google_reauth_required: token revoked\n", "text/plain");
          return;
        case Mode::kUnauthorized:
          res.status = 401;
          res.set_content(R"({"code":"forbidden","message":"account not linked"})",
                          "application/json");
          return;
        case Mode::kServerError:
          res.status = 500;
          res.set_content("upstream failure", "text/plain");
          return;
        // Sleeps in 10 ms steps and checks stopping_ between them, so Stop does not wait out a
        // long delay. After the full delay, the request is answered normally.
        case Mode::kSlow:
          for (int waited = 0; waited < delay_ms; waited += 10) {
            {
              std::lock_guard<std::mutex> lock(mu_);
              if (stopping_) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          break;
        case Mode::kMalformed:
          // The body is valid JSON cut off partway through.
          res.set_content(R"({"rows": [ {"keys": ["x"], "clicks": )", "application/json");
          return;
        case Mode::kHuge:
          res.set_content(std::string(huge, ' '), "application/json");
          return;
      }
      if (record.json.is_null() || !record.json.is_object()) {
        res.status = 400;
        res.set_content(R"({"code":"bad_request","message":"body is not a JSON object"})",
                        "application/json");
        return;
      }
      if (endpoint == "gemini") {
        AnswerGemini(record.json, res);
        return;
      }
      const std::string url = record.json.value("url", "");
      if (endpoint == "gsc") {
        // options_.site_base, when set, overrides the site named in the wrapped URL. Both go
        // through SiteBase.
        const std::string base =
            options_.site_base.empty() ? SiteBase(SiteOf(url)) : SiteBase(options_.site_base);
        json answer = {{"responseAggregationType", "byPage"}};
        // Queries of an earlier period are answered from its own table.
        const bool earlier = !options_.earlier_before.empty() &&
                             record.json.value("endDate", "") < options_.earlier_before;
        json rows = GscRows(earlier ? options_.earlier_traffic : options_.traffic, base,
                            record.json);
        if (!rows.empty()) answer["rows"] = rows;
        res.set_content(answer.dump(), "application/json");
      } else {
        // GA4 requests count only if the wrapped URL names :runReport. GA4 answers always use
        // options_.traffic, never earlier_traffic.
        if (url.find(":runReport") == std::string::npos) {
          res.status = 404;
          res.set_content(R"({"error":{"code":404,"message":"unknown method"}})",
                          "application/json");
          return;
        }
        res.set_content(Ga4Answer(options_.traffic, record.json).dump(), "application/json");
      }
    };
  };
  server_->Post("/api/proxy/gsc", handle("gsc"));
  server_->Post("/api/proxy/ga4", handle("ga4"));
  server_->Post("/api/proxy/gemini", handle("gemini"));
}

// Port 0 asks for any free port. Binding to a given port yields -1 on failure.
bool ServiceStandin::Start(int port) {
  Install();
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) return false;
  thread_ = std::make_unique<std::thread>([this] { server_->listen_after_bind(); });
  // Waits up to 500 × 2 ms = 1 s for the listener thread to report running, and returns true even
  // if it does not.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool ServiceStandin::Listen(int port) {
  Install();
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                    : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) return false;
  // The URL is printed on its own line and flushed before the blocking listen, so a process
  // reading this program's stdout through a pipe gets it at once.
  std::printf("%s\n", URL().c_str());
  std::fflush(stdout);
  return server_->listen_after_bind();
}

void ServiceStandin::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Raised under mu_ so slow handlers see it within one 10 ms step and return before stop() and
    // join.
    stopping_ = true;
  }
  if (server_) server_->stop();
  // A second Stop finds no thread and does nothing more. server_ stays, so Requests() still works
  // afterwards.
  if (thread_ && thread_->joinable()) thread_->join();
  thread_.reset();
}

std::string ServiceStandin::URL() const {
  // Unlike the other helpers' url(), this one has no trailing slash.
  return "http://127.0.0.1:" + std::to_string(port_);
}

void ServiceStandin::AnswerGemini(const nlohmann::json& body, httplib::Response& res) {
  GeminiAnswer answer;
  int delay_ms;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mu_);
    answer = gemini_answer_;
    delay_ms = gemini_delay_ms_;
    text = gemini_text_;
  }
  const std::string prompt = PromptOf(body);
  // The body must ask for generateContent and carry a non-empty first text part; otherwise the
  // answer is a 400 in the error shape of the generateContent API.
  if (body.value("action", "") != "generateContent" || prompt.empty()) {
    res.status = 400;
    res.set_content(R"({"error":{"code":400,"message":"expected one generateContent prompt",)"
                    R"("status":"INVALID_ARGUMENT"}})",
                    "application/json");
    return;
  }
  switch (answer) {
    case GeminiAnswer::kPlan:
      text = StandinActionPlanJSON(prompt, false);
      break;
    case GeminiAnswer::kFencedPlan:
      // Wraps the plan in a markdown json fence.
      text = "```json\n" + StandinActionPlanJSON(prompt, false) + "\n```\n";
      break;
    case GeminiAnswer::kInventedSources:
      text = StandinActionPlanJSON(prompt, true);
      break;
    case GeminiAnswer::kNoCandidates:
      res.set_content(R"({"candidates":[],"modelVersion":"gemini-3-flash-preview"})",
                      "application/json");
      return;
    case GeminiAnswer::kNotJSON:
      text = "Here is your action plan: fix the titles, then the descriptions.";
      break;
    case GeminiAnswer::kReauth:
      res.status = 401;
      res.set_content(json{{"code", "google_reauth_required"},
                           {"message", options_.reauth_message}}
                          .dump(),
                      "application/json");
      return;
    case GeminiAnswer::kSlow:
      for (int waited = 0; waited < delay_ms; waited += 10) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          if (stopping_) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      text = StandinActionPlanJSON(prompt, false);
      break;
    // Uses the text stored by SetGeminiText, copied under the lock above.
    case GeminiAnswer::kText:
      break;
  }
  res.set_content(GenerateContentAnswer(text), "application/json");
}

void ServiceStandin::SetGeminiAnswer(GeminiAnswer answer, int delay_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  gemini_answer_ = answer;
  gemini_delay_ms_ = delay_ms;
}

void ServiceStandin::SetGeminiText(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  // Storing text also switches the answer to kText, so no separate SetGeminiAnswer call is needed.
  gemini_answer_ = GeminiAnswer::kText;
  gemini_text_ = std::move(text);
}

void ServiceStandin::SetMode(Mode mode, int delay_ms, size_t huge_bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  mode_ = mode;
  delay_ms_ = delay_ms;
  huge_bytes_ = huge_bytes;
}

std::vector<ServiceStandin::Request> ServiceStandin::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy, so the caller can read it while handlers keep appending.
  return requests_;
}

void ServiceStandin::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

}  // namespace orbisk::testing
