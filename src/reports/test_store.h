// A property database in a temporary directory for the reports tests, filled
// through the real storage calls: pages by the page upsert, links by the
// stored link graph. Raw SQL is only for rows no crawl would write (broken
// JSON, bare NULL rows) and for steering updated_at.
#ifndef ORBISK_REPORTS_TEST_STORE_H_
#define ORBISK_REPORTS_TEST_STORE_H_

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/link_graph.h"
#include "common/context.h"
#include "common/hash.h"
#include "gtest/gtest.h"
#include "model/result.h"
#include "storage/database.h"
#include "storage/page_links.h"
#include "storage/page_rows.h"
#include "storage/queries.h"
#include "storage/sqlite.h"

namespace orbisk::reports::testing {

inline constexpr char kSite[] = "https://example.com";

// A page result with the fields the lists look at.
inline model::Result Page(const std::string& url, int status = 200) {
  model::Result r;
  r.url = url;
  r.title = "Title of " + url;
  r.status_code = status;
  r.html = "<html><body>body of " + url + "</body></html>";
  r.text = "body of " + url;
  return r;
}

inline model::VerificationIssue Issue(const std::string& category, const std::string& severity,
                                      const std::string& message = "msg",
                                      const std::string& field = "") {
  return {category, field, message, severity};
}

class TestStore {
 public:
  TestStore() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "orbisk-reports-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    auto db = storage::Open(dir_ + "/orbisk.db");
    if (!db.ok()) std::abort();
    db_ = *std::move(db);
    auto q = storage::Queries::Prepare(ctx_, db_.get());
    if (!q.ok()) std::abort();
    q_ = *std::move(q);
    property_id_ = AddProperty(kSite);
  }
  ~TestStore() {
    q_->Close().IgnoreError();
    db_->Close().IgnoreError();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const ContextPtr& ctx() const { return ctx_; }
  storage::Database* db() const { return db_.get(); }
  const storage::Queries& q() const { return *q_; }
  int64_t property_id() const { return property_id_; }

  int64_t AddProperty(const std::string& url) {
    auto p = q_->CreateProperty(ctx_, {URLUUID(url), "Site", url, "Globe"});
    EXPECT_TRUE(p.ok()) << p.status();
    return p.ok() ? p->id : 0;
  }

  // Stores `r` as a crawl does.
  void Put(const model::Result& r) { Put(property_id_, r); }
  void Put(int64_t property_id, const model::Result& r) {
    absl::Status s =
        storage::UpsertWithRetry(ctx_, *q_, storage::ResultToUpsertParams(property_id, r));
    ASSERT_TRUE(s.ok()) << s;
  }

  // Stores the internal links of a page with this body.
  void Links(const std::string& from_url, const std::string& html) {
    absl::Status s = storage::UpsertPageLinks(ctx_, db_.get(), property_id_, from_url,
                                              analysis::ExtractPageLinks(html, from_url, kSite));
    ASSERT_TRUE(s.ok()) << s;
  }

  // Runs SQL with text parameters.
  void Exec(const std::string& sql, const std::vector<std::string>& args = {}) {
    auto lease = db_->Acquire(ctx_);
    ASSERT_TRUE(lease.ok());
    auto stmt = storage::Statement::Prepare(lease->handle(), sql);
    ASSERT_TRUE(stmt.ok()) << stmt.status() << " " << sql;
    for (size_t i = 0; i < args.size(); ++i) {
      ASSERT_TRUE(stmt->BindText(static_cast<int>(i) + 1, args[i]).ok());
    }
    absl::Status s = stmt->Exec();
    ASSERT_TRUE(s.ok()) << s << " " << sql;
  }

  int64_t Count(const std::string& sql) {
    auto lease = db_->Acquire(ctx_);
    EXPECT_TRUE(lease.ok());
    auto n = storage::QueryInt64(lease->handle(), sql);
    EXPECT_TRUE(n.ok()) << n.status();
    return n.ok() ? *n : -1;
  }

  // Gives every JSON column of the page's row a text that does not parse.
  void BreakJSON(const std::string& url) {
    Exec(
        "UPDATE scrape_results SET open_graph_json = '{bad', twitter_graph_json = '{bad', "
        "jsonld_json = '[{bad', jsonld_schema_errors = '[{bad', redirect_chain = '[bad', "
        "seo_verification_errors = '[{\"severity\":\"error\",bad', security_headers = '{bad', "
        "security_verification_errors = '[{bad', extracted_entities = '{bad', "
        "accessibility_result = '{bad', accessibility_verification_errors = '[{bad', "
        "custom_extractions = '{bad', hreflang_links = '[bad' WHERE url = ?",
        {url});
  }

  // A row holding nothing but its identity.
  void PutBareRow(const std::string& url) {
    Exec("INSERT INTO scrape_results (id, property_id, url) VALUES (?, ?, ?)",
         {URLUUID(url), std::to_string(property_id_), url});
  }

  // Sets updated_at so that pages sort newest first in a known order.
  void SetUpdatedAt(const std::string& url, const std::string& when) {
    Exec("UPDATE scrape_results SET updated_at = ? WHERE url = ?", {when, url});
  }

 private:
  std::string dir_;
  ContextPtr ctx_ = Context::Background();
  std::unique_ptr<storage::Database> db_;
  std::unique_ptr<storage::Queries> q_;
  int64_t property_id_ = 0;
};

}  // namespace orbisk::reports::testing

#endif  // ORBISK_REPORTS_TEST_STORE_H_
