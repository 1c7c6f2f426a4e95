/*
 * Validates property URLs, finds a page's icon, and creates properties from a name and URL.
 * CreateProperty trims and validates both inputs and fetches the page through a shared transport
 * to read an icon link or Open Graph image. It falls back to the default icon, stores the property
 * with a uuid derived from the URL, and rebuilds the properties menu.
 */
#include "app/property.h"

#include <memory>
#include <utility>

#include "absl/strings/str_cat.h"
#include "app/app_service.h"
#include "common/hash.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "html/document.h"
#include "html/selector.h"
#include "net/curl_transport.h"
#include "net/http_client.h"
#include "url/generic_url.h"

namespace orbisk::app {
namespace {

constexpr char kIconUserAgent[] = "Mozilla/5.0 (compatible; FenMoor/1.0)";
constexpr std::string_view kIconLinkSelector =
    "link[rel='icon'], link[rel='shortcut icon'], link[rel='apple-touch-icon']";
constexpr std::string_view kOGImageSelector = "meta[property='og:image']";

// The transport of icon fetches: direct, or through the proxy named by the
// environment.
const std::shared_ptr<net::RoundTripper>& IconTransport() {
  // Built once on first use and never deleted, so every icon fetch shares the same transport.
  static const auto* const kTransport = new std::shared_ptr<net::RoundTripper>([] {
    net::TransportOptions options;
    options.use_environment_proxy = true;
    return net::NewCurlTransport(options);
  }());
  return *kTransport;
}

// The first non-empty value of `attr` on the elements matching `selector`.
std::string FirstAttr(const html::Document& doc, std::string_view selector,
                      std::string_view attr) {
  // Returns the first match with a non-empty attribute, so an empty href on an earlier element is
  // skipped.
  for (html::Node node : doc.Select(selector)) {
    std::string_view value = node.AttrOr(attr);
    if (!value.empty()) return std::string(value);
  }
  return "";
}

absl::Status InvalidURL(const char* message) {
  return absl::InvalidArgumentError(message);
}

}  // namespace

absl::Status ValidateURL(std::string_view raw) {
  absl::StatusOr<url::GenericURL> parsed = url::Parse(raw);
  if (!parsed.ok()) {
    return absl::InvalidArgumentError(absl::StrCat("invalid URL: ", parsed.status().message()));
  }
  url::GenericURL u = *std::move(parsed);
  // The query and fragment are cleared before serialising. A URL made of just a scheme plus a
  // query or fragment therefore serialises to a bare scheme and is refused for lacking a host.
  url::GenericURL bare = u;
  bare.raw_query.clear();
  bare.force_query = false;
  bare.fragment.clear();
  bare.raw_fragment.clear();
  std::string serialised = bare.String();
  if (serialised.empty() || serialised == "http://" || serialised == "https://") {
    return InvalidURL("URL must include a host");
  }
  // Only http and https schemes are accepted; the check is case-sensitive on the parsed scheme.
  if (u.scheme != "http" && u.scheme != "https") return InvalidURL("URL must use http or https");
  if (u.host.empty()) return InvalidURL("URL must include a host");
  // A hostname that is empty after trimming, or that contains a space, tab or newline, is refused.
  const std::string host = u.Hostname();
  std::string_view host_name = TrimSpace(host);
  if (host_name.empty()) return InvalidURL("URL must include a valid host");
  if (host_name.find_first_of(" \t\n") != std::string_view::npos) {
    return InvalidURL("URL host must not contain spaces");
  }
  return absl::OkStatus();
}

// Any failure returns an empty string rather than an error. That covers the transport, a status
// other than 200, unparsable HTML, no icon found, and a reference that cannot be resolved.
std::string FetchIconFromURL(const ContextPtr& ctx, std::string_view page_url,
                             const IconFetchOptions& options) {
  net::HttpRequest req;
  req.url = std::string(page_url);
  net::SetHeader(req.headers, "User-Agent", kIconUserAgent);
  req.timeout = options.timeout;
  req.max_body_bytes = options.max_body_bytes;
  req.max_redirects = options.max_redirects;
  absl::StatusOr<net::HttpResponse> resp = net::Client(IconTransport()).Do(ctx, req);
  if (!resp.ok() || resp->status_code != 200) return "";
  absl::StatusOr<html::Document> doc = html::Document::Parse(resp->body);
  if (!doc.ok()) return "";

  // Icon links win over og:image. A relative reference is resolved against the page URL, so the
  // returned string is absolute when parsing succeeds.
  std::string icon = FirstAttr(*doc, kIconLinkSelector, "href");
  if (icon.empty()) icon = FirstAttr(*doc, kOGImageSelector, "content");
  if (icon.empty()) return "";
  absl::StatusOr<url::GenericURL> base = url::Parse(page_url);
  if (!base.ok()) return "";
  absl::StatusOr<url::GenericURL> resolved = base->Parse(icon);
  if (!resolved.ok()) return "";
  return resolved->String();
}

absl::StatusOr<storage::Property> AppService::CreateProperty(std::string_view name,
                                                             std::string_view url) {
  std::string trimmed_name(TrimSpace(name));
  if (trimmed_name.empty()) return absl::InvalidArgumentError("name is required");
  std::string trimmed_url(TrimSpace(url));
  if (trimmed_url.empty()) return absl::InvalidArgumentError("URL is required");
  RETURN_IF_ERROR(ValidateURL(trimmed_url));

  // The icon is fetched before the insert, so a slow site delays creation by up to the fetch
  // timeout. An empty result means the default icon is used.
  std::string icon = FetchIconFromURL(ctx_, trimmed_url);
  if (icon.empty()) icon = std::string(kDefaultPropertyIcon);

  storage::CreatePropertyParams params;
  params.uuid = URLUUID(trimmed_url);
  params.name = std::move(trimmed_name);
  params.url = std::move(trimmed_url);
  params.icon = std::move(icon);
  ASSIGN_OR_RETURN(storage::Property property, queries_->CreateProperty(ctx_, params));
  // The menu is rebuilt only when an app object is attached; the property is returned either way.
  if (app_ != nullptr) app_->RebuildPropertiesMenu();
  return property;
}

}  // namespace orbisk::app
