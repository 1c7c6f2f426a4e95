// A stand-in of the product web service for tests and the demo: a
// cpp-httplib server on 127.0.0.1 that speaks the service's Google proxy
// wire format. It checks the bearer token, answers /api/proxy/gsc (Search
// Console searchAnalytics queries by page, query, or both, with row limits
// and page filters) and /api/proxy/ga4 (GA4 runReport, totals or by
// pagePath) from a traffic table, answers /api/proxy/gemini (generateContent)
// with a canned action plan, records every request it receives, and can be
// told to misbehave: a re-authorisation answer, a plain 401, a 500, a slow
// answer, a malformed or an oversized body; the model answers can misbehave
// on their own (GeminiAnswer).
//
//   ServiceStandin service({.token = "t", .traffic = SampleSiteTraffic()});
//   service.Start();
//   sandbox.SetEnv("ORBISK_SERVICE_URL", service.URL());
//   ... run orbisk ...
//   service.Requests()[0].json["rowLimit"] == 5000
//
// The figures of SampleSiteTraffic are invented sample data for the bundled
// sample site (demo/site); Search Console page keys are the site's base
// address (from the query's site, or `site_base` when set) plus the path.
//
// Thread-safety: configure and read from the test thread; requests are
// served on the server's threads under a lock.
#ifndef ORBISK_TESTS_SUPPORT_SERVICE_STANDIN_H_
#define ORBISK_TESTS_SUPPORT_SERVICE_STANDIN_H_

#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nlohmann/json.hpp"

namespace httplib {
class Server;
struct Response;
}

namespace orbisk::testing {

struct QueryTraffic {
  std::string query;
  double clicks = 0;
  double impressions = 0;
  double position = 0;
};

// 28 days of one page.
struct PageTraffic {
  std::string path;  // "/blog/storm-shelter.html"
  double clicks = 0;
  double impressions = 0;
  double position = 0;
  int64_t sessions = 0;
  int64_t page_views = 0;
  double bounce_rate = 0;
  double average_session_duration = 0;
  std::vector<QueryTraffic> queries;
};

// The sample site's traffic (invented sample data).
std::vector<PageTraffic> SampleSiteTraffic();

// The canned plan the stand-in's model writes for `prompt`, as JSON text:
// two sections whose sources are the "verifications" route, the URL of the
// "Property URL: " line and the first "(URL=...)" of the prompt; with
// `invented`, an item that also names a page the prompt does not hold, a
// page of another site and a route the app does not have.
std::string StandinActionPlanJSON(const std::string& prompt, bool invented);

// The standard generateContent answer carrying `text` as the one
// candidate's one part.
std::string GenerateContentAnswer(const std::string& text);

class ServiceStandin {
 public:
  enum class Mode {
    kNormal,
    kReauth,       // 401 {"code":"google_reauth_required","message":...}
    kReauthPlain,  // 401 with a plain-text body holding the marker
    kUnauthorized, // 401 without the marker
    kServerError,  // 500 with a short text
    kSlow,         // answers after delay_ms
    kMalformed,    // 200 with a body that is not JSON
    kHuge,         // 200 with a body of huge_bytes
  };

  // What /api/proxy/gemini answers (when Mode is kNormal).
  enum class GeminiAnswer {
    kPlan,             // a plan whose sources the briefing supports
    kFencedPlan,       // the same plan inside a ```json code fence
    kInventedSources,  // the plan plus sources the briefing does not hold
    kNoCandidates,     // a generateContent answer with no candidate
    kNotJSON,          // a candidate whose text is prose, not JSON
    kReauth,           // 401 with the re-authorisation body
    kSlow,             // the plan after delay_ms
    kText,             // the text given to SetGeminiText, as the model's
  };

  struct Options {
    std::string token = "standin-token";
    std::vector<PageTraffic> traffic;
    // Base address for Search Console page keys; empty: from the site
    // named in each query.
    std::string site_base;
    // Search Console queries whose endDate (YYYY-MM-DD) is before
    // `earlier_before` are answered from `earlier_traffic` instead of
    // `traffic` (two periods of figures, as content decay compares them).
    std::string earlier_before;
    std::vector<PageTraffic> earlier_traffic;
    // The 401 message of kReauth.
    std::string reauth_message = "Google authorisation expired; reconnect the account";
  };

  struct Request {
    std::string path;
    std::string authorization;
    std::string content_type;
    std::string body;
    nlohmann::json json;  // the body parsed; null when it is not JSON
  };

  explicit ServiceStandin(Options options);
  ServiceStandin(std::string token, std::vector<PageTraffic> traffic);
  ~ServiceStandin();
  ServiceStandin(const ServiceStandin&) = delete;
  ServiceStandin& operator=(const ServiceStandin&) = delete;

  // Listens on 127.0.0.1 (`port` 0: a free port) and serves in the
  // background. False when the port cannot be bound.
  bool Start(int port = 0);
  // Serves on the calling thread until Stop (from another thread).
  bool Listen(int port);
  void Stop();

  // "http://127.0.0.1:<port>".
  std::string URL() const;
  int port() const { return port_; }

  void SetMode(Mode mode, int delay_ms = 0, size_t huge_bytes = 0);
  void SetGeminiAnswer(GeminiAnswer answer, int delay_ms = 0);
  // Answers every model call with `text` as the candidate's text (kText).
  void SetGeminiText(std::string text);
  std::vector<Request> Requests() const;
  void ClearRequests();

 private:
  void Install();
  void AnswerGemini(const nlohmann::json& body, httplib::Response& res);

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<std::thread> thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  Mode mode_ = Mode::kNormal;
  int delay_ms_ = 0;
  size_t huge_bytes_ = 0;
  GeminiAnswer gemini_answer_ = GeminiAnswer::kPlan;
  int gemini_delay_ms_ = 0;
  std::string gemini_text_;
  std::vector<Request> requests_;
  bool stopping_ = false;
};

}  // namespace orbisk::testing

#endif  // ORBISK_TESTS_SUPPORT_SERVICE_STANDIN_H_
