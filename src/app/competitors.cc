#include "app/competitors.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "app/app_service.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "common/time.h"
#include "net/curl_transport.h"
#include "net/http_client.h"
#include "url/generic_url.h"

namespace orbisk::app {
namespace {

absl::Status BadDomain(std::string_view input, std::string_view reason) {
  return absl::InvalidArgumentError(
      absl::StrFormat("invalid competitor domain %s: %s", Quote(input), reason));
}

// Host (with port) of `text` read as a URL, or as host[:port][/path] when it
// has no scheme.
absl::StatusOr<url::GenericURL> ParseSite(std::string_view text) {
  if (text.find("://") != std::string_view::npos) return url::Parse(text);
  return url::Parse("http://" + std::string(text));
}

absl::Status GetPropertyError(int64_t id, const absl::Status& status) {
  return Wrap(status, absl::StrFormat("get property %d", id));
}

absl::StatusOr<storage::Property> GetProperty(const ContextPtr& ctx, const storage::Queries& q,
                                              int64_t id) {
  absl::StatusOr<storage::Property> p = q.GetProperty(ctx, id);
  if (!p.ok()) return GetPropertyError(id, p.status());
  return p;
}

// The transport that asks a competitor's site whether it answers.
const std::shared_ptr<net::RoundTripper>& ProbeTransport() {
  static const auto* const kTransport = new std::shared_ptr<net::RoundTripper>([] {
    net::TransportOptions options;
    options.use_environment_proxy = true;
    return net::NewCurlTransport(options);
  }());
  return *kTransport;
}

// The start URL of a competitor's new crawl property: https://<domain>/
// when the site answers there, else http://<domain>/ when it answers there.
absl::StatusOr<std::string> StartURLForSite(const ContextPtr& ctx, std::string_view domain) {
  absl::Status last;
  for (std::string_view scheme : {"https", "http"}) {
    net::HttpRequest req;
    req.url = std::string(scheme) + "://" + std::string(domain) + "/";
    req.timeout = absl::Seconds(15);
    req.max_body_bytes = 0;
    req.max_redirects = 10;
    absl::StatusOr<net::HttpResponse> resp = net::Client(ProbeTransport()).Do(ctx, req);
    if (resp.ok()) return req.url;
    last = resp.status();
  }
  return Wrap(last, absl::StrFormat("site %s does not answer", domain));
}

// Sets the crawl fields of the configured competitor that is the site
// `domain`; nothing when it was removed meanwhile.
absl::Status RecordCrawl(const ContextPtr& ctx, storage::Database* db, int64_t property_id,
                         std::string_view domain, int64_t crawl_property_id,
                         std::string_view status, std::string_view error) {
  const std::string key = SiteKey(domain);
  return storage::UpdatePropertyCompetitors(
      ctx, db, property_id, [&](std::vector<storage::PropertyCompetitor>& list) {
        for (storage::PropertyCompetitor& c : list) {
          if (SiteKey(c.domain) != key) continue;
          if (crawl_property_id != 0) c.crawl_property_id = crawl_property_id;
          c.crawl_status = std::string(status);
          c.last_crawl_error = std::string(error);
          break;
        }
        return absl::OkStatus();
      });
}

}  // namespace

absl::StatusOr<std::string> NormalizeCompetitorDomain(std::string_view input) {
  const std::string_view text = TrimSpace(input);
  if (text.empty()) return BadDomain(input, "it is empty");
  if (text.find_first_of(" \t\r\n") != std::string_view::npos) {
    return BadDomain(input, "it must not contain spaces");
  }
  absl::StatusOr<url::GenericURL> u = ParseSite(text);
  if (!u.ok()) return BadDomain(input, std::string(u.status().message()));
  if (u->scheme != "http" && u->scheme != "https") {
    return BadDomain(input, "a URL must use http or https");
  }
  std::string host = ToLowerUnicode(u->Hostname());
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return BadDomain(input, "it has no host");
  if (host.find(':') != std::string::npos) host = absl::StrCat("[", host, "]");
  const std::string port = u->Port();
  if (!port.empty()) absl::StrAppend(&host, ":", port);
  return host;
}

std::string SiteKey(std::string_view domain_or_url) {
  const std::string_view text = TrimSpace(domain_or_url);
  if (text.empty()) return "";
  absl::StatusOr<url::GenericURL> u = ParseSite(text);
  if (!u.ok()) return "";
  std::string host = ToLowerUnicode(u->Hostname());
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.rfind("www.", 0) == 0) host.erase(0, 4);
  if (host.empty()) return "";
  const std::string port = u->Port();
  if (!port.empty() && port != "80" && port != "443") absl::StrAppend(&host, ":", port);
  return host;
}

absl::StatusOr<std::vector<storage::PropertyCompetitor>> ListPropertyCompetitors(
    const ContextPtr& ctx, const storage::Queries& q, int64_t property_id) {
  RETURN_IF_ERROR(GetProperty(ctx, q, property_id).status());
  std::vector<storage::PropertyCompetitor> list;
  RETURN_IF_ERROR(storage::GetPropertyCompetitors(ctx, q.db(), property_id, &list));
  return list;
}

absl::StatusOr<std::optional<storage::Property>> FindPropertyForSite(
    const ContextPtr& ctx, const storage::Queries& q, std::string_view domain,
    int64_t except_id) {
  const std::string key = SiteKey(domain);
  ASSIGN_OR_RETURN(std::vector<storage::Property> all, q.ListProperties(ctx));
  std::optional<storage::Property> found;
  for (storage::Property& p : all) {
    if (p.id == except_id || key.empty() || SiteKey(p.url) != key) continue;
    if (!found.has_value() || p.id < found->id) found = std::move(p);
  }
  return found;
}

absl::StatusOr<AddedCompetitor> AddPropertyCompetitor(const ContextPtr& ctx,
                                                      const storage::Queries& q,
                                                      storage::Database* db, int64_t property_id,
                                                      std::string_view domain,
                                                      std::string_view name) {
  ASSIGN_OR_RETURN(const std::string site, NormalizeCompetitorDomain(domain));
  ASSIGN_OR_RETURN(storage::Property property, GetProperty(ctx, q, property_id));
  const std::string key = SiteKey(site);
  if (key == SiteKey(property.url)) {
    return absl::InvalidArgumentError(
        absl::StrFormat("competitor %s is the property itself", site));
  }
  ASSIGN_OR_RETURN(std::optional<storage::Property> existing,
                   FindPropertyForSite(ctx, q, site, property_id));
  const std::string trimmed_name(TrimSpace(name));
  AddedCompetitor out;
  RETURN_IF_ERROR(storage::UpdatePropertyCompetitors(
      ctx, db, property_id, [&](std::vector<storage::PropertyCompetitor>& list) {
        auto it = std::find_if(list.begin(), list.end(), [&](const storage::PropertyCompetitor& c) {
          return SiteKey(c.domain) == key;
        });
        if (it == list.end()) {
          storage::PropertyCompetitor c;
          c.domain = site;
          c.source = std::string(kCompetitorSourceCLI);
          c.added_at = FormatRFC3339UTC(Now());
          list.push_back(std::move(c));
          it = list.end() - 1;
          out.added = true;
        }
        it->selected = true;
        if (!trimmed_name.empty()) it->name = trimmed_name;
        if (it->crawl_property_id == 0 && existing.has_value()) {
          it->crawl_property_id = existing->id;
        }
        out.competitor = *it;
        return absl::OkStatus();
      }));
  return out;
}

absl::StatusOr<storage::PropertyCompetitor> RemovePropertyCompetitor(
    const ContextPtr& ctx, const storage::Queries& q, storage::Database* db,
    int64_t property_id, std::string_view domain) {
  ASSIGN_OR_RETURN(const std::string site, NormalizeCompetitorDomain(domain));
  RETURN_IF_ERROR(GetProperty(ctx, q, property_id).status());
  const std::string key = SiteKey(site);
  storage::PropertyCompetitor removed;
  RETURN_IF_ERROR(storage::UpdatePropertyCompetitors(
      ctx, db, property_id, [&](std::vector<storage::PropertyCompetitor>& list) {
        auto it = std::find_if(list.begin(), list.end(), [&](const storage::PropertyCompetitor& c) {
          return SiteKey(c.domain) == key;
        });
        if (it == list.end()) {
          return absl::NotFoundError(absl::StrFormat(
              "competitor %s is not configured for property %d", site, property_id));
        }
        removed = *it;
        list.erase(it);
        return absl::OkStatus();
      }));
  return removed;
}

absl::StatusOr<std::vector<CompetitorCrawl>> CrawlCompetitors(AppService& service,
                                                              int64_t property_id,
                                                              const CrawlRequest& base,
                                                              CrawlRunObserver& observer) {
  const ContextPtr& ctx = service.ctx();
  storage::Queries& q = *service.queries();
  storage::Database* db = service.db();
  ASSIGN_OR_RETURN(storage::Property property, GetProperty(ctx, q, property_id));
  std::vector<storage::PropertyCompetitor> configured;
  RETURN_IF_ERROR(storage::GetPropertyCompetitors(ctx, db, property_id, &configured));
  std::erase_if(configured, [](const storage::PropertyCompetitor& c) { return !c.selected; });
  if (configured.empty()) {
    return absl::FailedPreconditionError(
        absl::StrFormat("property %d has no selected competitors", property_id));
  }
  const std::string own_key = SiteKey(property.url);

  std::vector<CompetitorCrawl> outcomes;
  for (const storage::PropertyCompetitor& c : configured) {
    CompetitorCrawl outcome;
    outcome.domain = c.domain;
    // The crawl property: the recorded one while it exists, else the same
    // site among the other properties, else a new one.
    absl::StatusOr<int64_t> crawl_id = [&]() -> absl::StatusOr<int64_t> {
      if (SiteKey(c.domain).empty() || SiteKey(c.domain) == own_key) {
        return absl::InvalidArgumentError(
            absl::StrFormat("competitor %s is the property itself", c.domain));
      }
      if (c.crawl_property_id != 0 && c.crawl_property_id != property_id) {
        absl::StatusOr<storage::Property> p = q.GetProperty(ctx, c.crawl_property_id);
        if (p.ok()) return p->id;
        if (!storage::IsNoRows(p.status())) return GetPropertyError(c.crawl_property_id, p.status());
      }
      ASSIGN_OR_RETURN(std::optional<storage::Property> same,
                       FindPropertyForSite(ctx, q, c.domain, property_id));
      if (same.has_value()) return same->id;
      ASSIGN_OR_RETURN(std::string start, StartURLForSite(ctx, c.domain));
      ASSIGN_OR_RETURN(storage::Property created,
                       service.CreateProperty(c.name.empty() ? c.domain : c.name, start));
      return created.id;
    }();
    if (!crawl_id.ok()) {
      outcome.status = crawl_id.status();
      observer.OnNote(absl::StrFormat("Competitor %s: %s", c.domain, outcome.status.message()));
      RecordCrawl(ctx, db, property_id, c.domain, 0, kCrawlStatusFailed,
                  std::string(outcome.status.message()))
          .IgnoreError();
      outcomes.push_back(std::move(outcome));
      continue;
    }
    outcome.crawl_property_id = *crawl_id;
    RecordCrawl(ctx, db, property_id, c.domain, *crawl_id, kCrawlStatusCrawling, "")
        .IgnoreError();
    observer.OnNote(absl::StrFormat("Crawling competitor %s into property %d.", c.domain,
                                    *crawl_id));
    CrawlRequest request = base;
    request.property_id = *crawl_id;
    request.url.clear();
    absl::StatusOr<CrawlSummary> summary = CrawlProperty(ctx, q, *db, request, observer);
    if (summary.ok()) {
      outcome.summary = *summary;
      RecordCrawl(ctx, db, property_id, c.domain, *crawl_id, kCrawlStatusCompleted, "")
          .IgnoreError();
    } else {
      outcome.status = summary.status();
      observer.OnNote(absl::StrFormat("Competitor %s: %s", c.domain, outcome.status.message()));
      RecordCrawl(ctx, db, property_id, c.domain, *crawl_id, kCrawlStatusFailed,
                  std::string(outcome.status.message()))
          .IgnoreError();
    }
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

}  // namespace orbisk::app
