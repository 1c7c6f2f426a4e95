// A property's competitors on the command line: listing, adding and removing
// them in the competitor setting, and crawling each selected competitor into
// a crawl property of its own (AppService::CrawlCompetitors).
//
// A competitor is stored under its site: the host, with its port when it has
// one ("example.com", "127.0.0.1:8080"), lower-cased, whether it was given
// as a bare host, host:port or a URL. Two competitors, or a competitor and a
// property, are the same site when their hosts agree once one leading "www."
// is dropped and their ports agree.
//
// Thread-safety: the functions are safe to call concurrently; each change
// of the setting is one write transaction.
#ifndef ORBISK_APP_COMPETITORS_H_
#define ORBISK_APP_COMPETITORS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "app/crawl.h"
#include "common/context.h"
#include "storage/database.h"
#include "storage/queries.h"
#include "storage/settings.h"

namespace orbisk::app {

// The `source` of competitors added on the command line.
inline constexpr std::string_view kCompetitorSourceCLI = "cli";
// crawl_status values written by CrawlCompetitors.
inline constexpr std::string_view kCrawlStatusCrawling = "crawling";
inline constexpr std::string_view kCrawlStatusCompleted = "completed";
inline constexpr std::string_view kCrawlStatusFailed = "failed";

// The stored form of a competitor's site. InvalidArgument
// "invalid competitor domain <quoted input>: <reason>" for text that is not
// a host, host:port or http(s) URL.
absl::StatusOr<std::string> NormalizeCompetitorDomain(std::string_view input);

// The key by which sites are compared: the lower-cased host without one
// leading "www.", with ":port" when there is one. For a URL its host; for a
// stored domain the domain. "" when there is no host.
std::string SiteKey(std::string_view domain_or_url);

// The configured competitors of the property (which must exist: "get
// property <id>: <error>").
absl::StatusOr<std::vector<storage::PropertyCompetitor>> ListPropertyCompetitors(
    const ContextPtr& ctx, const storage::Queries& q, int64_t property_id);

struct AddedCompetitor {
  storage::PropertyCompetitor competitor;
  // False when the site was configured already (its name and selection
  // were updated).
  bool added = false;
};

// Adds the competitor `domain` (selected, source "cli", added now) or, when
// the site is configured already, selects it and sets its name when `name`
// is not blank. When another property of the database is that site and the
// competitor has no crawl property yet, that property becomes its crawl
// property. Errors: the domain's, "get property <id>: <error>",
// InvalidArgument "competitor <domain> is the property itself", and the
// setting's read and write errors.
absl::StatusOr<AddedCompetitor> AddPropertyCompetitor(const ContextPtr& ctx,
                                                      const storage::Queries& q,
                                                      storage::Database* db, int64_t property_id,
                                                      std::string_view domain,
                                                      std::string_view name);

// Removes the competitor that is the site `domain` and returns it. Its crawl
// property and pages stay. NotFound "competitor <domain> is not configured
// for property <id>" when there is none.
absl::StatusOr<storage::PropertyCompetitor> RemovePropertyCompetitor(
    const ContextPtr& ctx, const storage::Queries& q, storage::Database* db,
    int64_t property_id, std::string_view domain);

// The property of the database, other than `except_id`, whose URL is the
// site `domain`; the oldest when several are. nullopt when there is none.
absl::StatusOr<std::optional<storage::Property>> FindPropertyForSite(
    const ContextPtr& ctx, const storage::Queries& q, std::string_view domain,
    int64_t except_id);

class AppService;

// What the crawl of one competitor came to.
struct CompetitorCrawl {
  std::string domain;
  // Its crawl property; 0 when none could be found or created.
  int64_t crawl_property_id = 0;
  // OK, or why the crawl failed (also stored as last_crawl_error).
  absl::Status status;
  CrawlSummary summary;
};

// Crawls each selected competitor of the property, in configuration order,
// into its crawl property: the one recorded when it still exists, else
// another property of the database that is the same site, else a property
// created for it (named after the competitor, at https://<domain>/, or
// http://<domain>/ when only that answers). Before each crawl the setting
// records the crawl property and crawl_status "crawling"; after it
// "completed", or "failed" with last_crawl_error. A competitor that is the
// property itself fails without a crawl. `base` gives the crawl options
// (rendering); its property id and URL are ignored. Progress goes to
// `observer` as for CrawlProperty, with a note before each competitor.
// Errors (nothing crawled): "get property <id>: <error>", the setting's
// read error, FailedPrecondition "property <id> has no selected
// competitors".
absl::StatusOr<std::vector<CompetitorCrawl>> CrawlCompetitors(AppService& service,
                                                              int64_t property_id,
                                                              const CrawlRequest& base,
                                                              CrawlRunObserver& observer);

}  // namespace orbisk::app

#endif  // ORBISK_APP_COMPETITORS_H_
