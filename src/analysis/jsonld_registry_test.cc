#include "analysis/jsonld_registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "analysis/jsonld_validation.h"
#include "common/log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/scoped_env.h"
#include "httplib.h"
#include "nlohmann/json.hpp"

namespace orbisk::analysis {
namespace {

using testing::ScopedEnv;

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The only two paths the site registers handlers for; the registry appends them to its base URL.
constexpr char kVocabularyPath[] = "/version/latest/schemaorg-all-https.jsonld";
constexpr char kContextPath[] = "/docs/jsonldcontext.json";

// Reads the whole file as bytes. A missing file gives an empty string, because nothing is inserted
// from an unopened stream.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Creates the parent directories first, so a test can plant a cache file before any registry has
// made the directory.
void WriteFile(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Backdates the modification time by `age`. The freshness tests use this to put the cache file on
// either side of the 24-hour limit, for example 23 hours (fresh) against 25 hours (stale).
void Age(const fs::path& path, std::chrono::hours age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Built on first use and never freed, so the returned reference stays valid even during static
// destruction.
const std::string& RealVocabulary() {
  static const std::string* bytes = new std::string(
      ReadFile(fs::path(ORBISK_TESTDATA) / "schemaorg" / "schemaorg-all-https.jsonld"));
  return *bytes;
}

// Same as RealVocabulary, for the context document.
const std::string& RealContext() {
  static const std::string* bytes =
      new std::string(ReadFile(fs::path(ORBISK_TESTDATA) / "schemaorg" / "jsonldcontext.json"));
  return *bytes;
}

// A one-class vocabulary, to tell a cached file from the downloaded one.
constexpr char kTinyVocabulary[] =
    R"({"@graph": [{"@id": "schema:Tiny", "@type": "rdfs:Class", "rdfs:label": "Tiny"}]})";

// The vocabulary site on 127.0.0.1, serving release 30.0 of the vocabulary
// and its context document. Each path's status and body can be changed, and
// the vocabulary path can be made to hang until the site stops.
class VocabularySite {
 public:
  // Handlers run on the server's threads, so every counter and flag they touch is atomic or
  // guarded by mu_. The vocabulary handler counts the request before hanging or failing, so a hung
  // or refused request is visible to the test at once.
  VocabularySite() {
    server_.Get(kVocabularyPath, [this](const httplib::Request&, httplib::Response& res) {
      ++vocabulary_requests;
      if (hang_vocabulary) Hang();
      if (vocabulary_failures_left > 0) {
        --vocabulary_failures_left;
        Answer(503, "", res);
        return;
      }
      Answer(vocabulary_status, Body(&vocabulary_body_), res);
    });
    server_.Get(kContextPath, [this](const httplib::Request&, httplib::Response& res) {
      ++context_requests;
      if (hang_context) Hang();
      Answer(context_status, Body(&context_body_), res);
    });
    // One request per connection, so that stopping never waits for an idle
    // kept-alive connection.
    server_.set_keep_alive_max_count(1);
    // Binding to an ephemeral port before listening makes the port, and so URL(), known before the
    // server thread starts. The wait loop gives up after about one second (500 × 2 ms) without
    // failing the test.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Stop is safe to repeat, so this also runs after the fixture's TearDown has already stopped the
  // site.
  ~VocabularySite() { Stop(); }

  // Lets hanging requests answer.
  void Release() {
    {
      // The flag is set under the lock, so a Hang that starts after this call sees it and returns
      // at once instead of waiting.
      std::lock_guard<std::mutex> lock(mu_);
      released = true;
    }
    released_.notify_all();
  }

  // Releasing first lets hung handlers return; otherwise stopping the server and joining its
  // thread could wait up to ten seconds per hung request.
  void Stop() {
    Release();
    // After the first Stop the thread is no longer joinable, so later calls only re-release.
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  std::string URL() const { return absl::StrFormat("http://127.0.0.1:%d", port_); }

  // These are read and written by both the test thread and the handlers; tests reset
  // vocabulary_requests between cases.
  std::atomic<int> vocabulary_requests{0};
  std::atomic<int> context_requests{0};
  std::atomic<int> vocabulary_status{200};
  std::atomic<int> context_status{200};
  std::atomic<bool> hang_vocabulary{false};
  std::atomic<bool> hang_context{false};
  // The next this many vocabulary requests get status 503.
  std::atomic<int> vocabulary_failures_left{0};

  // Guarded because the server thread copies the body in Body while a test may be replacing it.
  void SetVocabularyBody(std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    vocabulary_body_ = std::move(body);
  }
  void SetContextBody(std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    context_body_ = std::move(body);
  }

 private:
  // Waits at most ten seconds even if Release is never called, so a test that forgets to release
  // cannot block forever. The predicate covers a release that happened before the wait.
  void Hang() {
    std::unique_lock<std::mutex> lock(mu_);
    released_.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
  }

  // Returns a copy taken under the lock, never a reference, so the answer cannot see a
  // half-replaced body.
  std::string Body(const std::string* body) {
    std::lock_guard<std::mutex> lock(mu_);
    return *body;
  }

  // Any status other than 200 carries a short plain-text body instead of the configured one, so a
  // failing answer never delivers a usable vocabulary.
  static void Answer(int status, const std::string& body, httplib::Response& res) {
    res.status = status;
    if (status == 200) {
      res.set_content(body, "application/ld+json");
    } else {
      res.set_content("unavailable", "text/plain");
    }
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable released_;
  // Never reset. Once released, later hangs on this site return at once.
  bool released = false;
  // Both bodies start as the real release files and are changed only through the setters.
  std::string vocabulary_body_ = RealVocabulary();
  std::string context_body_ = RealContext();
};

class RegistryTest : public ::testing::Test {
 protected:
  // mkdtemp gives each test its own directory. The cache path mirrors the layout VocabCachePath
  // would produce under a cache directory, but nothing is created there, so every test starts
  // without a cache file.
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") +
                          "/jsonld_registry_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    cache_path_ = dir_ / "cache" / "orbisk" / "schemaorg-all-https.jsonld";
  }
  // The site is stopped before the directory is removed, so no hung handler is left running.
  // Removal errors are swallowed through the error_code overload.
  void TearDown() override {
    site_.Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Without the built-in release, so that the download, the cache file and
  // the context document are what the tests see.
  RegistryOptions Options() {
    // Setting base_url and cache_path explicitly makes these registries ignore the environment
    // variables that GetRegistry's default options would read.
    RegistryOptions options;
    options.base_url = site_.URL();
    options.cache_path = cache_path_.string();
    options.builtin = {};
    return options;
  }

  // An address where nothing listens.
  static std::string DeadURL() { return "http://127.0.0.1:1"; }

  // Rebuilds the exact line the registry logs after installing a full vocabulary, using the
  // installed counts. It dereferences the snapshot, so call it only once something is installed.
  static std::string VocabularyLine(const Registry& registry) {
    const auto vocabulary = registry.Snapshot();
    return absl::StrFormat("Loaded schema.org vocabulary: %d types, %d properties",
                           vocabulary->types().size(), vocabulary->properties().size());
  }
  // The line logged after installing the context-document fallback, built the same way.
  static std::string FallbackLine(const Registry& registry) {
    const auto vocabulary = registry.Snapshot();
    return absl::StrFormat("Loaded %d schema types and %d properties from jsonldcontext fallback",
                           vocabulary->types().size(), vocabulary->properties().size());
  }

  // The site is a member, so it is listening before SetUp runs and every test can read its URL.
  VocabularySite site_;
  fs::path dir_;
  fs::path cache_path_;
};

TEST_F(RegistryTest, DownloadsOnceAndWritesTheCacheFile) {
  ScopedLogCapture log;
  Registry registry(Options());
  // No cache file exists yet, so the only way to succeed without a context request is one
  // download.
  ASSERT_TRUE(registry.LoadDefinitions().ok());
  EXPECT_EQ(site_.vocabulary_requests, 1);
  EXPECT_EQ(site_.context_requests, 0);
  EXPECT_TRUE(registry.IsLoaded());
  EXPECT_FALSE(registry.IsIncomplete());
  EXPECT_THAT(log.Messages(), ElementsAre(VocabularyLine(registry)));

  // The cache file must hold exactly the downloaded bytes, with mode 0644, inside a directory with
  // mode 0755.
  EXPECT_EQ(ReadFile(cache_path_), RealVocabulary());
  struct stat st;
  ASSERT_EQ(::stat(cache_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(cache_path_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_path_.parent_path()),
                          fs::directory_iterator()),
            1);  // no temporary file left behind

  // The real hierarchy and domains are in place.
  const auto vocabulary = registry.Snapshot();
  // Lower bounds that hold for the test release. A count near the context fallback's size here
  // would mean the wrong source was installed.
  EXPECT_GT(vocabulary->types().size(), 800u);
  EXPECT_GT(vocabulary->properties().size(), 1400u);
  EXPECT_TRUE(registry.TypeIsOrSubclassOf("NewsArticle", "https://schema.org/CreativeWork"));
  EXPECT_TRUE(registry.TypeIsOrSubclassOf("LocalBusiness", "Place"));
  EXPECT_FALSE(registry.TypeIsOrSubclassOf("Article", "Person"));
  // Empty names never match, not even each other.
  EXPECT_FALSE(registry.TypeIsOrSubclassOf("", ""));
  const SchemaProperty* author = vocabulary->FindProperty("author");
  ASSERT_NE(author, nullptr);
  EXPECT_TRUE(registry.TypeMatchesDomainIncludes("BlogPosting", author->domain_includes));
  EXPECT_TRUE(registry.TypeMatchesDomainIncludes("Review", author->domain_includes));
  EXPECT_FALSE(registry.TypeMatchesDomainIncludes("Person", author->domain_includes));
  EXPECT_FALSE(registry.TypeMatchesDomainIncludes("Person", {}));

  // Fresh in memory: no second download, no second line.
  ASSERT_TRUE(registry.LoadDefinitions().ok());
  EXPECT_EQ(site_.vocabulary_requests, 1);
  EXPECT_EQ(log.Messages().size(), 1u);
}

TEST_F(RegistryTest, CacheFileFreshnessDecides) {
  struct Case {
    std::chrono::hours age;
    bool site_up;
    int expected_requests;
    bool expect_tiny;  // the cached one-class vocabulary is installed
  };
  const Case cases[] = {
      {std::chrono::hours(23), true, 0, true},    // fresh: no network
      {std::chrono::hours(25), true, 1, false},   // stale: refreshed
      {std::chrono::hours(48), false, 0, true},   // stale, site down: still used
  };
  // Each case builds a new Registry, so only the cache file's age and the site's reachability
  // decide. A one-class vocabulary marks that the cache file was used.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age.count());
    WriteFile(cache_path_, kTinyVocabulary);
    Age(cache_path_, c.age);
    site_.vocabulary_requests = 0;
    RegistryOptions options = Options();
    // With a dead address the download fails at the connection. The stale cache file is then still
    // used, and the counter stays at 0 because the test site is never contacted.
    if (!c.site_up) options.base_url = DeadURL();
    ScopedLogCapture log;
    Registry registry(options);
    ASSERT_TRUE(registry.LoadDefinitions().ok());
    EXPECT_EQ(site_.vocabulary_requests, c.expected_requests);
    EXPECT_FALSE(registry.IsIncomplete());
    EXPECT_EQ(registry.Snapshot()->types().size() == 1, c.expect_tiny);
    EXPECT_THAT(log.Messages(), ElementsAre(VocabularyLine(registry)));
    if (c.expect_tiny) {
      EXPECT_EQ(ReadFile(cache_path_), kTinyVocabulary);
    } else {
      EXPECT_EQ(ReadFile(cache_path_), RealVocabulary());
      // A refreshed cache file is rewritten now, so its modification time is recent again.
      EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(cache_path_),
                std::chrono::minutes(5));
    }
  }
}

TEST_F(RegistryTest, ErrorStatusSkipsTheCacheAndUsesTheContextFallback) {
  WriteFile(cache_path_, kTinyVocabulary);
  // The cache file is stale and non-empty, yet an error status from the site leads to the context
  // document, not the cache file; only an unreachable site made the stale file usable above.
  Age(cache_path_, std::chrono::hours(30));
  site_.vocabulary_status = 503;
  absl::Time now = absl::Now();
  RegistryOptions options = Options();
  // The clock captures `now` by reference, so advancing `now` later moves the registry's time
  // without any real waiting.
  options.clock = [&now] { return now; };
  ScopedLogCapture log;
  Registry registry(options);
  ASSERT_TRUE(registry.LoadDefinitions().ok());
  EXPECT_TRUE(registry.IsIncomplete());
  EXPECT_EQ(site_.context_requests, 1);
  EXPECT_THAT(log.Messages(),
              ElementsAre("Warning: schema.org bulk vocabulary unavailable (fetch vocabulary: "
                          "status 503); using jsonldcontext fallback",
                          FallbackLine(registry)));
  // Terms become classes or properties by their first letter, with full IDs.
  const auto vocabulary = registry.Snapshot();
  ASSERT_NE(vocabulary->FindType("Recipe"), nullptr);
  // The fallback keeps full http IDs while the map key and label are the bare term.
  EXPECT_EQ(vocabulary->FindType("Recipe")->id, "http://schema.org/Recipe");
  EXPECT_EQ(vocabulary->FindType("Recipe")->label, "Recipe");
  EXPECT_NE(vocabulary->FindProperty("recipeIngredient"), nullptr);
  EXPECT_EQ(vocabulary->FindType("recipeIngredient"), nullptr);
  EXPECT_FALSE(registry.TypeIsOrSubclassOf("NewsArticle", "CreativeWork"));  // no hierarchy

  // The incomplete-vocabulary warning leads the findings.
  const auto findings = Validate(registry, json::parse(R"({"@context": "https://schema.org",
      "@type": "Person", "name": "Ann", "recipeIngredient": "flour"})"));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].message,
            "Schema.org vocabulary is incomplete; property-domain checks were skipped");
  EXPECT_EQ(findings[0].severity, "warning");

  // The fallback is kept for a day, then the full vocabulary is tried again.
  site_.vocabulary_status = 200;
  // 23 hours is under the 24-hour limit, so the installed fallback is kept and no request is made.
  now += absl::Hours(23);
  ASSERT_TRUE(registry.LoadDefinitions().ok());
  EXPECT_EQ(site_.vocabulary_requests, 1);
  EXPECT_TRUE(registry.IsIncomplete());
  // Now 25 hours have passed in total, past the limit, so the full vocabulary is downloaded and
  // LastFetch equals the injected time.
  now += absl::Hours(2);
  ASSERT_TRUE(registry.LoadDefinitions().ok());
  EXPECT_EQ(site_.vocabulary_requests, 2);
  EXPECT_FALSE(registry.IsIncomplete());
  EXPECT_EQ(registry.LastFetch(), now);
}

TEST_F(RegistryTest, BrokenVocabularyFallsBackWithoutPoisoningTheCache) {
  struct Case {
    std::string body;
    std::string cause;  // start of the cause in the warning
  };
  const Case cases[] = {
      {"<html>Service Unavailable</html>", "decode vocabulary: "},
      {RealVocabulary().substr(0, RealVocabulary().size() / 2), "decode vocabulary: "},
      {"[1, 2]", "decode vocabulary: expected a JSON object"},
      {R"({"@graph": "nodes"})", "decode vocabulary: @graph is not a list"},
      {R"({"@context": {}})", "vocabulary @graph is empty"},
      {R"({"@graph": []})", "vocabulary @graph is empty"},
  };
  // Each broken body gets its own registry. Every one must fall back to the context document, and
  // none may be written to the cache file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    site_.SetVocabularyBody(c.body);
    ScopedLogCapture log;
    Registry registry(Options());
    ASSERT_TRUE(registry.LoadDefinitions().ok());
    EXPECT_TRUE(registry.IsIncomplete());
    ASSERT_EQ(log.Messages().size(), 2u);
    EXPECT_THAT(log.Messages()[0],
                StartsWith("Warning: schema.org bulk vocabulary unavailable (" + c.cause));
    EXPECT_THAT(log.Messages()[0], HasSubstr("); using jsonldcontext fallback"));
    EXPECT_FALSE(fs::exists(cache_path_));
  }

  // A truncated cache file that is fresh is not downloaded over; the
  // fallback serves until the next day.
  site_.SetVocabularyBody(RealVocabulary());
  site_.vocabulary_requests = 0;
  // Written just now, this cache file counts as fresh. It fails to decode, yet no download
  // replaces it; the context fallback is installed instead.
  WriteFile(cache_path_, RealVocabulary().substr(0, 100000));
  Registry registry(Options());
  ScopedLogCapture log;
  ASSERT_TRUE(registry.LoadDefinitions().ok());
  EXPECT_TRUE(registry.IsIncomplete());
  EXPECT_EQ(site_.vocabulary_requests, 0);
}

TEST_F(RegistryTest, BothSourcesFailingLeavesTheBasicChecks) {
  site_.vocabulary_status = 404;
  site_.context_status = 500;
  // A fixed starting time; only the injected clock moves in this test.
  absl::Time now = absl::FromUnixSeconds(1700000000);
  RegistryOptions options = Options();
  options.clock = [&now] { return now; };
  Registry registry(options);
  ScopedLogCapture log;
  const absl::Status status = registry.LoadDefinitions();
  // With both sources failing, the returned message names the context document's failure, while
  // the log names the vocabulary's.
  EXPECT_EQ(status.message(), "failed to fetch schema.org context: status 500");
  EXPECT_FALSE(registry.IsLoaded());
  EXPECT_EQ(registry.Snapshot(), nullptr);

  const json page = json::parse(R"([{"@type": "Article", "url": ":x"}])");
  const std::vector<model::SchemaError> expected = {
      {"Common", "@context", "Item 0: missing @context property", ""},
      {"Common", "url", "Item 0: 'url' must be a valid URL", ""},
  };
  // The failure is remembered for a while: validations meanwhile use the
  // basic checks without trying the sources again or logging again.
  EXPECT_EQ(Validate(registry, page), expected);
  EXPECT_EQ(Validate(registry, page), expected);
  EXPECT_EQ(site_.vocabulary_requests, 1);
  EXPECT_EQ(site_.context_requests, 1);
  // Inside the pause the direct call returns the identical message at once.
  EXPECT_EQ(registry.LoadDefinitions().message(), status.message());
  std::vector<std::string> messages = log.Messages();
  // Only the first attempt's warning has been logged so far; the validations that reused the
  // failure logged nothing.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "Warning: schema.org bulk vocabulary unavailable (fetch vocabulary: status 404); "
            "using jsonldcontext fallback");
  // Once the pause is over the next validation tries both again.
  now += absl::Minutes(2);
  EXPECT_EQ(Validate(registry, page), expected);
  EXPECT_EQ(site_.vocabulary_requests, 2);
  EXPECT_EQ(site_.context_requests, 2);
  messages = log.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2],
            "Warning: Failed to load schema.org definitions: failed to fetch schema.org "
            "context: status 500");

  // The other two ways the context document can fail.
  site_.context_status = 200;
  // "[]" is valid JSON but not an object, so the context document now fails to decode rather than
  // to fetch. The clock is moved past the pause again so the attempt happens.
  site_.SetContextBody("[]");
  now += absl::Minutes(2);
  EXPECT_THAT(std::string(registry.LoadDefinitions().message()),
              StartsWith("failed to decode schema.org context: "));
  // A separate registry, because the first would still be inside its pause. The message quotes the
  // full context URL that could not be reached.
  RegistryOptions dead = Options();
  dead.base_url = DeadURL();
  Registry unreachable(dead);
  EXPECT_THAT(std::string(unreachable.LoadDefinitions().message()),
              StartsWith("failed to fetch schema.org context: Get \"" + DeadURL() +
                         "/docs/jsonldcontext.json\": "));
}

TEST_F(RegistryTest, BuiltInReleaseComesBeforeTheContextDocument) {
  // The program carries the vocabulary file of the tests, byte for byte.
  ASSERT_EQ(BuiltinVocabulary(), RealVocabulary());
  // The download fails with an error status, but the built-in release is enabled, so it must be
  // used before any context request.
  site_.vocabulary_status = 503;
  RegistryOptions options = Options();
  options.builtin = BuiltinVocabulary();
  {
    ScopedLogCapture log;
    Registry registry(options);
    ASSERT_TRUE(registry.LoadDefinitions().ok());
    EXPECT_FALSE(registry.IsIncomplete());
    EXPECT_EQ(site_.context_requests, 0);
    EXPECT_TRUE(registry.TypeIsOrSubclassOf("NewsArticle", "CreativeWork"));
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_THAT(log.Messages()[0], StartsWith("Loaded the built-in schema.org vocabulary: "));
  }
  // It is kept in the cache file, marked stale: the next run tries the
  // download first and, when that fails, reads the file.
  EXPECT_EQ(ReadFile(cache_path_), RealVocabulary());
  struct stat st;
  ASSERT_EQ(::stat(cache_path_.c_str(), &st), 0);
  // "Marked stale" means a modification time of 0. A file that old fails any freshness limit, so
  // the next load still tries the download.
  EXPECT_EQ(st.st_mtime, 0);
  Registry next(options);
  ASSERT_TRUE(next.LoadDefinitions().ok());
  // One vocabulary request per registry, and neither registry asked for the context document.
  EXPECT_EQ(site_.vocabulary_requests, 2);
  EXPECT_EQ(site_.context_requests, 0);
  EXPECT_FALSE(next.IsIncomplete());
}

TEST_F(RegistryTest, OfflineLoadsNeverTouchTheNetwork) {
  RegistryOptions options = Options();
  options.builtin = BuiltinVocabulary();
  // Nothing cached: the built-in release.
  {
    Registry registry(options);
    // Offline, with no installed vocabulary and no cache file, the built-in release is installed.
    ASSERT_TRUE(registry.LoadDefinitions(nullptr, VocabularySource::kOffline).ok());
    EXPECT_FALSE(registry.IsIncomplete());
  }
  // A cache file of any age wins over the built-in release.
  WriteFile(cache_path_, kTinyVocabulary);
  // About 400 days old; offline loading ignores age.
  Age(cache_path_, std::chrono::hours(24 * 400));
  Registry registry(options);
  ValidateOptions offline;
  offline.source = VocabularySource::kOffline;
  // Validate with the offline source performs the load itself. Finding the one-class vocabulary's
  // Tiny type proves that the cache file won over the built-in release.
  Validate(registry, json::parse(R"({"@context": "https://schema.org", "@type": "Tiny"})"),
           offline);
  EXPECT_NE(registry.Snapshot()->FindType("Tiny"), nullptr);
  EXPECT_EQ(site_.vocabulary_requests, 0);
  EXPECT_EQ(site_.context_requests, 0);
  // Without the built-in release and without a cache file, offline fails.
  std::filesystem::remove(cache_path_);
  // With no built-in release and no cache file nothing is left, and offline mode still makes no
  // request.
  Registry bare(Options());
  EXPECT_FALSE(bare.LoadDefinitions(nullptr, VocabularySource::kOffline).ok());
  EXPECT_EQ(site_.vocabulary_requests, 0);
}

TEST_F(RegistryTest, CachePathThatIsADirectoryIsIgnored) {
  // Creates a directory at the cache file's own path.
  fs::create_directories(cache_path_);
  Registry registry(Options());
  ScopedLogCapture log;
  // The unusable path does not fail the load. The vocabulary is downloaded, and the directory is
  // left where it was.
  ASSERT_TRUE(registry.LoadDefinitions().ok());
  EXPECT_FALSE(registry.IsIncomplete());
  EXPECT_EQ(site_.vocabulary_requests, 1);
  EXPECT_TRUE(fs::is_directory(cache_path_));
}

TEST_F(RegistryTest, SlowAndOversizedDownloadsFail) {
  RegistryOptions options = Options();
  // The handler hangs for up to ten seconds, far longer than 300 ms, so the download times out and
  // the context document (not hung) is installed.
  options.vocabulary_timeout = absl::Milliseconds(300);
  site_.hang_vocabulary = true;
  {
    Registry registry(options);
    ScopedLogCapture log;
    ASSERT_TRUE(registry.LoadDefinitions().ok());
    EXPECT_TRUE(registry.IsIncomplete());
    ASSERT_FALSE(log.Messages().empty());
    EXPECT_THAT(log.Messages()[0],
                StartsWith("Warning: schema.org bulk vocabulary unavailable (fetch vocabulary: "
                           "Get \""));
  }
  site_.hang_vocabulary = false;

  options = Options();
  // 100 << 10 is 102400, the figure in the expected message. Both documents exceed it, so both
  // fetches fail and the error names the context document.
  options.max_download_bytes = 100 << 10;  // both documents are larger
  Registry registry(options);
  ScopedLogCapture log;
  EXPECT_EQ(registry.LoadDefinitions().message(),
            absl::StrFormat("failed to fetch schema.org context: Get \"%s%s\": response body "
                            "larger than 102400 bytes",
                            site_.URL(), kContextPath));
  EXPECT_FALSE(registry.IsLoaded());
}

// A fallback that finishes loading after a full vocabulary was installed
// does not replace it.
TEST_F(RegistryTest, LateFallbackKeepsTheFullVocabulary) {
  // The first vocabulary request gets 503 and the context request hangs. The background load
  // therefore stalls inside its context fallback, after its own download has failed.
  site_.vocabulary_failures_left = 1;
  site_.hang_context = true;
  Registry registry(Options());
  ScopedLogCapture log;
  std::thread slow([&] { EXPECT_TRUE(registry.LoadDefinitions().ok()); });
  // Waits up to about two seconds for the background load to reach the context request.
  for (int i = 0; i < 2000 && site_.context_requests == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(site_.context_requests, 1);
  // Nothing is installed yet, so this call tries again. With no failures left it downloads and
  // installs the full vocabulary while the other call is still waiting.
  ASSERT_TRUE(registry.LoadDefinitions().ok());  // the second attempt gets the full file
  EXPECT_FALSE(registry.IsIncomplete());
  site_.Release();
  // After release, the background load finishes its fallback. Install refuses it because a
  // complete, fresh vocabulary is present, so exactly one "Loaded" line is logged.
  slow.join();
  EXPECT_FALSE(registry.IsIncomplete());
  EXPECT_GT(registry.Snapshot()->types().size(), 800u);
  const std::vector<std::string> messages = log.Messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.starts_with("Loaded"); }),
            1);
}

TEST_F(RegistryTest, ConcurrentValidations) {
  Registry registry(Options());
  const json page = json::parse(R"({"@context": "https://schema.org", "@type": "Article",
      "headline": "H", "image": "/a.png", "datePublished": "2024-01-01",
      "author": {"@type": "Person", "name": "Ann"}})");
  ScopedLogCapture log;
  std::vector<std::thread> threads;
  std::atomic<int> clean{0};
  // Four threads × 50 validations each must all come back empty (200). The first calls race to
  // load the vocabulary, and every validation must see the full one.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) clean += Validate(registry, page, {"google"}).empty();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(clean, 200);
  EXPECT_FALSE(registry.IsIncomplete());
}


TEST(LocationsTest, CachePathAndSiteAddress) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* tmpdir;
    std::string path;
  };
  // Traced: a relative XDG_CACHE_HOME is ignored in favour of $HOME/.cache; empty values count as
  // unset, so TMPDIR takes over; with TMPDIR empty too the result is /tmp.
  const Case cases[] = {
      {"/xdg", "/home/u", "/t", "/xdg/orbisk/schemaorg-all-https.jsonld"},
      {"relative", "/home/u", "/t", "/home/u/.cache/orbisk/schemaorg-all-https.jsonld"},
      {nullptr, "/home/u", "/t", "/home/u/.cache/orbisk/schemaorg-all-https.jsonld"},
      {"", "", "/t", "/t/orbisk/schemaorg-all-https.jsonld"},
      {nullptr, nullptr, "", "/tmp/orbisk/schemaorg-all-https.jsonld"},
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(VocabCachePath(), c.path);
  }

  {
    ScopedEnv url("ORBISK_SCHEMA_ORG_URL", nullptr);
    EXPECT_EQ(SchemaOrgBaseURL(), "https://schema.org");
  }
  {
    // The trailing slash is removed.
    ScopedEnv url("ORBISK_SCHEMA_ORG_URL", "http://127.0.0.1:8080/");
    EXPECT_EQ(SchemaOrgBaseURL(), "http://127.0.0.1:8080");
  }
}

TEST(NormalizeSchemaTypeTest, Prefixes) {
  for (const char* text : {"Article", "https://schema.org/Article", "http://schema.org/Article",
                           "schema:Article", "schema.org/Article"}) {
    EXPECT_EQ(NormalizeSchemaType(text), "Article") << text;
  }
  EXPECT_EQ(NormalizeSchemaType("https://schema.org/schema:Article"), "Article");
  // Prefix matching is case-sensitive, so a capitalised "Schema:" stays.
  EXPECT_EQ(NormalizeSchemaType("Schema:Article"), "Schema:Article");
  EXPECT_EQ(NormalizeSchemaType("https://example.org/Article"), "https://example.org/Article");
  EXPECT_EQ(NormalizeSchemaType(""), "");
}

TEST(VocabularyTest, LookupsIgnoreCaseAndCyclesEnd) {
  // Traced: only Alpha, Beta and Gamma become classes. Nodes without an @id or with an empty one,
  // the number 17 and Enum (typed as Alpha, not as a class) are dropped. The two "beta" nodes are
  // properties, and the later one replaces the earlier.
  auto decoded = DecodeVocabulary(R"({"@graph": [
      {"@id": "schema:Alpha", "@type": "rdfs:Class", "rdfs:subClassOf": [{"@id": "schema:Beta"},
          [["https://schema.org/Gamma"]], {"@id": 5}, ""]},
      {"@id": "schema:Beta", "@type": ["rdfs:Class"], "rdfs:subClassOf": "schema:Alpha"},
      {"@id": "schema:Gamma", "@type": "rdfs:Class", "rdfs:label": {"@value": "G"}},
      {"@id": "schema:beta", "@type": "rdf:Property", "schema:domainIncludes": "schema:Gamma",
       "schema:rangeIncludes": 7},
      {"@id": "schema:beta", "@type": "rdf:Property", "rdfs:label": "beta2"},
      {"@type": "rdfs:Class"}, {"@id": "", "@type": "rdfs:Class"}, 17,
      {"@id": "schema:Enum", "@type": "schema:Alpha"}]})");
  ASSERT_TRUE(decoded.ok()) << decoded.status();
  const Vocabulary& v = **decoded;
  EXPECT_EQ(v.types().size(), 3u);
  EXPECT_EQ(v.properties().size(), 1u);
  ASSERT_NE(v.FindType("ALPHA"), nullptr);
  EXPECT_EQ(v.FindType("ALPHA")->id, "schema:Alpha");
  // Alpha's parents: the @id object gives Beta, and the nested list gives Gamma. The numeric @id
  // and the empty string are dropped.
  EXPECT_THAT(v.FindType("Alpha")->sub_class_of, ElementsAre("Beta", "Gamma"));
  // A label that is not a plain string is replaced by the class name.
  EXPECT_EQ(v.FindType("Gamma")->label, "Gamma");
  // No class has the exact key "beta", so the case-folded lookup finds Beta.
  EXPECT_EQ(v.FindType("beta")->id, "schema:Beta");  // the class map holds no "beta"
  EXPECT_EQ(v.FindProperty("beta")->label, "beta2");  // a later node replaces
  EXPECT_EQ(v.FindType("Delta"), nullptr);

  EXPECT_TRUE(v.TypeIsOrSubclassOf("Alpha", "Gamma"));
  // Beta reaches Alpha, which lists Beta again. The walk still ends and finds Gamma through Alpha.
  EXPECT_TRUE(v.TypeIsOrSubclassOf("Beta", "Gamma"));  // through the cycle
  EXPECT_FALSE(v.TypeIsOrSubclassOf("Beta", "Delta"));
  EXPECT_FALSE(v.TypeIsOrSubclassOf("Gamma", "Alpha"));
  // The type is normalised first. The number and the object without "@id" are skipped, and the
  // bare "Gamma" reference matches.
  EXPECT_TRUE(v.TypeMatchesDomainIncludes(
      "schema:Beta", std::vector<json>{json(5), json::object(), json{{"@id", "Gamma"}}}));
}

TEST(VocabularyTest, DecodingKeepsOnlyWhatItNeeds) {
  // Only the last "@graph" counts; nested structures are kept whole where
  // they are read and skipped elsewhere; nodes nested in lists are no nodes.
  auto decoded = DecodeVocabulary(R"({"@graph": [{"@id": "schema:Old", "@type": "rdfs:Class"}],
      "@context": {"schema": "https://schema.org/", "list": [1, {"a": [true, null]}]},
      "@graph": [
        {"@id": "schema:offers", "@type": ["rdf:Property"],
         "rdfs:comment": {"@language": "en", "@value": "Offers {[\"]}"},
         "schema:domainIncludes": [{"@id": "schema:Product"}, {"@id": "schema:Event",
                                   "extra": [1, 2.5, -3, "x", {"deep": [[]]}]}],
         "schema:rangeIncludes": {"@id": "schema:Offer"}},
        [{"@id": "schema:Nested", "@type": "rdfs:Class"}],
        "text", 42]})");
  ASSERT_TRUE(decoded.ok()) << decoded.status();
  const Vocabulary& v = **decoded;
  // The first graph's class is gone because the later graph replaced it, and the class nested
  // inside a list is not a node.
  EXPECT_TRUE(v.types().empty());
  ASSERT_EQ(v.properties().size(), 1u);
  const SchemaProperty& offers = v.properties().at("offers");
  // With no label given, the label is the property's name.
  EXPECT_EQ(offers.label, "offers");
  EXPECT_EQ(json(offers.domain_includes),
            json::parse(R"([{"@id": "schema:Product"}, {"@id": "schema:Event",
                            "extra": [1, 2.5, -3, "x", {"deep": [[]]}]}])"));
  // A single object in rangeIncludes becomes a one-element list.
  EXPECT_EQ(json(offers.range_includes), json::parse(R"([{"@id": "schema:Offer"}])"));

  // A list holding only non-nodes is not empty: nothing is installed from it.
  auto odd = DecodeVocabulary(R"({"@graph": [1, [2]]})");
  ASSERT_TRUE(odd.ok());
  EXPECT_TRUE((*odd)->types().empty());
  // A null graph counts as empty, not as a non-list.
  EXPECT_EQ(DecodeVocabulary(R"({"@graph": null})").status().message(),
            "vocabulary @graph is empty");
  EXPECT_EQ(DecodeVocabulary(R"({"@graph": {"@id": "schema:X"}})").status().message(),
            "decode vocabulary: @graph is not a list");
  EXPECT_EQ(DecodeVocabulary(R"("@graph")").status().message(),
            "decode vocabulary: expected a JSON object");
  // Trailing text after the object fails the decode.
  EXPECT_THAT(std::string(DecodeVocabulary(R"({"@graph": []} x)").status().message()),
              StartsWith("decode vocabulary: "));
}

// The process-wide registry reads its site and cache directory from the
// environment. This is the only test that touches it.
TEST(GlobalRegistryTest, FollowsTheEnvironment) {
  // Its own site and directory, because the fixture is not used here.
  VocabularySite site;
  char pattern[] = "/tmp/jsonld_global_test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  {
    // Both variables are set before the process-wide registry is first used. Its default options
    // read them at each download and load, so no restart is needed.
    ScopedEnv url("ORBISK_SCHEMA_ORG_URL", site.URL().c_str());
    ScopedEnv xdg("XDG_CACHE_HOME", dir.c_str());
    ScopedLogCapture log;
    ASSERT_EQ(&GetRegistry(), &GetRegistry());
    // Validate without a registry argument uses the process-wide one and loads it on first use.
    const auto findings = Validate(json::parse(R"({"@context": "https://schema.org",
        "@type": "WebSite", "name": "Example", "url": "https://example.com/"})"));
    EXPECT_THAT(findings, IsEmpty());
    EXPECT_TRUE(LoadDefinitions().ok());
    EXPECT_FALSE(IsIncomplete());
    // The single request came from that validation's load; the explicit LoadDefinitions found the
    // vocabulary fresh.
    EXPECT_EQ(site.vocabulary_requests, 1);
    EXPECT_TRUE(fs::exists(dir / "orbisk" / "schemaorg-all-https.jsonld"));
    EXPECT_TRUE(TypeIsOrSubclassOf("WebSite", "CreativeWork"));
  }
  // The site is stopped before its cache directory is removed.
  site.Stop();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orbisk::analysis
