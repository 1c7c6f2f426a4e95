/*
 * Finds and parses a site's XML sitemaps. DiscoverSitemaps reads robots.txt at the site origin and
 * takes its Sitemap lines through RobotsSitemapURLs; if none are usable, it falls back to guessing
 * /sitemap.xml. It then fetches each queued URL breadth-first, unpacks gzip bodies by their magic
 * bytes and parses them with ParseSitemap. Entries on other hosts are dropped. Entries of a
 * sitemap index are queued one level deeper until the depth limit is reached. Every fetch is
 * recorded, failed or not, except a guessed sitemap that is missing or not XML; hosts are compared
 * through SiteHost.
 */
#include "crawl/sitemaps.h"

#include <libxml/xmlreader.h>

#include <deque>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "common/text.h"
#include "net/decoders.h"
#include "url/generic_url.h"

namespace orbisk::crawl {
namespace {

// Wraps a libxml string without copying, so the view lives only as long as libxml's buffer; null
// becomes an empty view.
std::string_view View(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// Whether the prolog (before the root element) declares a document type.
bool HasDoctype(std::string_view xml) {
  size_t i = 0;
  // Skips a UTF-8 byte order mark so a doctype after it is still found.
  if (xml.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < xml.size()) {
    while (i < xml.size() && absl::ascii_isspace(static_cast<unsigned char>(xml[i]))) ++i;
    std::string_view rest = xml.substr(i);
    // Processing instructions, including the XML declaration, are skipped whole; e.g. "<?xml
    // version="1.0"?><!-- c --><!DOCTYPE x>" skips two items and returns true.
    if (rest.substr(0, 2) == "<?") {
      size_t end = rest.find("?>");
      // An unterminated instruction or comment is reported as having no doctype.
      if (end == std::string_view::npos) return false;
      i += end + 2;
    } else if (rest.substr(0, 4) == "<!--") {
      size_t end = rest.find("-->");
      if (end == std::string_view::npos) return false;
      i += end + 3;
    } else {
      // The first item that is not an instruction or comment decides the answer, so a doctype
      // after the root element is left to the reader loop.
      return absl::StartsWithIgnoreCase(absl::string_view(rest.data(), rest.size()), "<!DOCTYPE");
    }
  }
  return false;
}

// Keeps only the first reader error, so the message names the earliest problem.
struct ReaderErrors {
  std::string first;
};

void CollectError(void* arg, xmlErrorPtr error) {
  auto* errors = static_cast<ReaderErrors*>(arg);
  // Later errors are dropped once one is stored.
  if (!errors->first.empty() || error == nullptr || error->message == nullptr) return;
  errors->first = std::string(TrimSpace(error->message));
  if (error->line > 0) absl::StrAppend(&errors->first, " (line ", error->line, ")");
}

// The lower-case host name without one leading "www.".
std::string SiteHost(std::string_view raw) {
  absl::StatusOr<url::GenericURL> u = url::Parse(TrimSpace(raw));
  // Unparseable or non-http(s) URLs give "", which never equals a real site host, so such entries
  // are filtered out later.
  if (!u.ok() || (u->scheme != "http" && u->scheme != "https")) return "";
  std::string host = ToLowerASCII(u->Hostname());
  if (absl::StartsWith(host, "www.")) host.erase(0, 4);
  return host;
}

// True when the first non-space byte after an optional BOM is '<' and does not open an HTML
// doctype or <html> tag; used only to reject guessed sitemaps.
bool LooksLikeXML(std::string_view body) {
  size_t i = body.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (i < body.size() && absl::ascii_isspace(static_cast<unsigned char>(body[i]))) ++i;
  return i < body.size() && body[i] == '<' &&
         !absl::StartsWithIgnoreCase(absl::string_view(body.data() + i, body.size() - i),
                                     "<!doctype html") &&
         !absl::StartsWithIgnoreCase(absl::string_view(body.data() + i, body.size() - i), "<html");
}

// Streams decompressed pieces into out and stops once the total would exceed max_bytes.
absl::Status Gunzip(std::string_view in, int64_t max_bytes, std::string* out) {
  std::unique_ptr<net::StreamDecoder> gz = net::NewGzipReader();
  bool too_large = false;
  auto emit = [&](std::string_view piece) -> absl::Status {
    if (static_cast<int64_t>(out->size() + piece.size()) > max_bytes) {
      too_large = true;
      return absl::ResourceExhaustedError("too large");
    }
    out->append(piece.data(), piece.size());
    return absl::OkStatus();
  };
  absl::Status st = gz->Write(in, emit);
  if (st.ok()) st = gz->Finish(emit);
  // The emit callback's flag distinguishes the size limit from a corrupt stream, since both make
  // Write or Finish fail.
  if (too_large) {
    return absl::ResourceExhaustedError(
        absl::StrFormat("sitemap larger than %d MiB when unpacked", max_bytes >> 20));
  }
  if (!st.ok()) return absl::InvalidArgumentError(absl::StrCat("unpack gzip sitemap: ", st.message()));
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<ParsedSitemap> ParseSitemap(std::string_view xml, size_t max_entries) {
  // The DOCTYPE check runs before parsing so no declared entities are ever processed; the
  // node-type check in the loop also catches any doctype the scan missed.
  if (HasDoctype(xml)) return absl::InvalidArgumentError("sitemap has a DOCTYPE; refused");
  xmlTextReaderPtr reader =
      xmlReaderForMemory(xml.data(), static_cast<int>(std::min<size_t>(xml.size(), INT32_MAX)),
                         nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (reader == nullptr) return absl::InvalidArgumentError("sitemap is not well-formed XML");
  ReaderErrors errors;
  xmlTextReaderSetStructuredErrorHandler(reader, CollectError, &errors);

  ParsedSitemap out;
  std::string item;  // "url" or "sitemap"
  SitemapEntry entry;
  bool in_entry = false;
  // Commits the open entry only if it had a loc and room remains; a further entry past max_entries
  // sets truncated, so exactly max_entries entries never does.
  auto finish_entry = [&] {
    if (in_entry && !entry.loc.empty()) {
      if (out.entries.size() < max_entries) {
        out.entries.push_back(std::move(entry));
      } else {
        out.truncated = true;
      }
    }
    entry = SitemapEntry();
    in_entry = false;
  };
  absl::Status status;
  int ret = 0;
  while ((ret = xmlTextReaderRead(reader)) == 1) {
    const int type = xmlTextReaderNodeType(reader);
    if (type == XML_READER_TYPE_DOCUMENT_TYPE) {
      status = absl::InvalidArgumentError("sitemap has a DOCTYPE; refused");
      break;
    }
    const int depth = xmlTextReaderDepth(reader);
    const std::string_view name = View(xmlTextReaderConstLocalName(reader));
    // Closing a top-level child commits it; once truncated, later entries would be discarded
    // anyway, so reading stops.
    if (type == XML_READER_TYPE_END_ELEMENT && depth == 1) {
      finish_entry();
      if (out.truncated) break;
      continue;
    }
    if (type != XML_READER_TYPE_ELEMENT) continue;
    if (depth == 0) {
      // The root must be urlset or sitemapindex, which fixes whether children named url or sitemap
      // are collected.
      if (name != "urlset" && name != "sitemapindex") {
        status = absl::InvalidArgumentError(
            absl::StrCat("not a sitemap: root element <", absl::string_view(name.data(), name.size()), ">"));
        break;
      }
      out.type = std::string(name);
      item = name == "urlset" ? "url" : "sitemap";
    } else if (depth == 1) {
      // Starting a new child also commits the previous one, because a self-closing child produces
      // no end-element node.
      finish_entry();
      // Children with another name, or empty like <url/>, leave in_entry false and their contents
      // are ignored.
      in_entry = name == item && !xmlTextReaderIsEmptyElement(reader);
    } else if (depth == 2 && in_entry) {
      const std::string_view ns = View(xmlTextReaderConstNamespaceUri(reader));
      // Fields in other namespaces, such as extensions, are skipped; fields with no namespace are
      // accepted.
      if (!ns.empty() && !absl::StrContains(absl::string_view(ns.data(), ns.size()), "sitemaps.org")) {
        continue;
      }
      // Reads the element's whole text content; the reader does not move past it, so nested nodes
      // are still visited at deeper depths and ignored.
      xmlChar* raw = xmlTextReaderReadString(reader);
      std::string text(TrimSpace(View(raw)));
      xmlFree(raw);
      if (name == "loc") {
        entry.loc = std::move(text);
      } else if (name == "lastmod") {
        entry.lastmod = std::move(text);
      } else if (name == "changefreq") {
        entry.changefreq = std::move(text);
      } else if (name == "priority") {
        double p = 0;
        // A priority that is not a number leaves the field unset.
        if (absl::SimpleAtod(text, &p)) entry.priority = p;
      }
    }
  }
  // A negative read result means malformed XML, reported with the first collected libxml message.
  if (status.ok() && ret < 0) {
    status = absl::InvalidArgumentError(
        absl::StrCat("sitemap is not well-formed XML",
                     errors.first.empty() ? "" : absl::StrCat(": ", errors.first)));
  }
  // Input with no root element, such as an empty body, is rejected here.
  if (status.ok() && out.type.empty()) {
    status = absl::InvalidArgumentError("sitemap is not well-formed XML: no root element");
  }
  // Every error path inside the loop breaks rather than returns, so the reader is freed here on
  // all paths.
  xmlFreeTextReader(reader);
  if (!status.ok()) return status;
  return out;
}

std::vector<std::string> RobotsSitemapURLs(std::string_view robots_txt,
                                           const std::string& robots_url) {
  std::vector<std::string> urls;
  absl::flat_hash_set<std::string> seen;
  size_t start = 0;
  // Using <= processes a last line with no trailing newline; start then passes the size and the
  // loop ends.
  while (start <= robots_txt.size()) {
    size_t end = robots_txt.find('\n', start);
    if (end == std::string_view::npos) end = robots_txt.size();
    std::string_view line = TrimSpace(robots_txt.substr(start, end - start));
    start = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view field = TrimSpace(line.substr(0, colon));
    // Field names are matched case-insensitively; lines of other fields are ignored.
    if (!absl::EqualsIgnoreCase(absl::string_view(field.data(), field.size()), "sitemap")) continue;
    std::string_view value = TrimSpace(line.substr(colon + 1));
    // A trailing # comment is removed from the value.
    if (size_t hash = value.find('#'); hash != std::string_view::npos) {
      value = TrimSpace(value.substr(0, hash));
    }
    if (value.empty()) continue;
    // Relative values resolve against the robots.txt URL; values that cannot be resolved are
    // dropped.
    absl::StatusOr<std::string> resolved = net::ResolveReference(robots_url, std::string(value));
    if (!resolved.ok()) continue;
    // Duplicates are compared after resolving, and the first occurrence keeps its place.
    if (seen.insert(*resolved).second) urls.push_back(*std::move(resolved));
  }
  return urls;
}

SitemapDiscovery DiscoverSitemaps(const ContextPtr& ctx, const std::string& site_url,
                                  const SitemapLimits& limits,
                                  std::shared_ptr<net::RoundTripper> transport) {
  SitemapDiscovery out;
  absl::StatusOr<url::GenericURL> site = url::Parse(TrimSpace(site_url));
  const std::string site_host = SiteHost(site_url);
  // A bad site URL returns an empty result with reached_site still false.
  if (!site.ok() || site_host.empty()) return out;
  const std::string origin = absl::StrCat(site->scheme, "://", site->host);
  const net::Client client(std::move(transport));

  auto get = [&](const std::string& target, int64_t max_bytes) {
    net::HttpRequest req;
    req.url = target;
    req.max_redirects = 5;
    req.max_body_bytes = max_bytes;
    req.timeout = limits.timeout;
    return client.Do(ctx, req);
  };

  struct Pending {
    std::string url;
    int depth;
    std::string source;
  };
  std::deque<Pending> queue;
  // robots.txt is capped at 512 << 10 = 524288 bytes; any response, even an error status, proves
  // the site was reached.
  absl::StatusOr<net::HttpResponse> robots = get(origin + "/robots.txt", 512 << 10);
  if (robots.ok()) {
    out.reached_site = true;
    if (robots->status_code >= 200 && robots->status_code < 300) {
      for (std::string& u : RobotsSitemapURLs(robots->body, origin + "/robots.txt")) {
        // Sitemaps that robots.txt points to on other hosts are not fetched.
        if (SiteHost(u) == site_host) queue.push_back({std::move(u), 1, "robots"});
      }
    }
  }
  if (queue.empty()) queue.push_back({origin + "/sitemap.xml", 1, "default"});

  absl::flat_hash_set<std::string> visited;
  while (!queue.empty() && !ctx->Cancelled()) {
    Pending next = std::move(queue.front());
    queue.pop_front();
    // The visited check comes before the limit check, so repeated URLs never use up a file slot.
    if (!visited.insert(next.url).second) continue;
    // Failed files count toward max_files; silently skipped guesses do not.
    if (static_cast<int>(out.files.size()) >= limits.max_files) {
      out.file_limit_reached = true;
      break;
    }
    FetchedSitemap file;
    file.url = next.url;
    file.type = "unknown";
    file.source = next.source;
    const bool guessed = next.source == "default";

    absl::StatusOr<net::HttpResponse> resp = get(next.url, limits.max_file_bytes);
    if (!resp.ok()) {
      file.error = std::string(resp.status().message());
      out.files.push_back(std::move(file));
      continue;
    }
    out.reached_site = true;
    file.status_code = resp->status_code;
    if (resp->status_code < 200 || resp->status_code > 299) {
      // A missing guessed sitemap is not an error and leaves no record.
      if (guessed && (resp->status_code == 404 || resp->status_code == 410)) continue;
      file.error = absl::StrCat("HTTP ", resp->status_code);
      out.files.push_back(std::move(file));
      continue;
    }
    // resp->url is checked against the site host, so a redirect to another host is rejected even
    // when the requested URL was on the site.
    if (SiteHost(resp->url) != site_host) {
      file.error = absl::StrCat("redirected to another host: ", resp->url);
      out.files.push_back(std::move(file));
      continue;
    }
    if (resp->truncated) {
      file.error = absl::StrFormat("sitemap larger than %d MiB", limits.max_file_bytes >> 20);
      out.files.push_back(std::move(file));
      continue;
    }
    std::string body = std::move(resp->body);
    // Gzip is detected by the magic bytes 1f 8b, not by the URL or headers, and the unpacked size
    // is capped by the same per-file limit.
    if (body.size() >= 2 && body[0] == '\x1f' && body[1] == '\x8b') {
      std::string unpacked;
      if (absl::Status st = Gunzip(body, limits.max_file_bytes, &unpacked); !st.ok()) {
        file.error = std::string(st.message());
        out.files.push_back(std::move(file));
        continue;
      }
      body = std::move(unpacked);
    }
    // A guessed file that is not XML, or is served as HTML, is dropped without a record.
    if (guessed && (!LooksLikeXML(body) ||
                    absl::StrContains(ToLowerASCII(resp->Header("Content-Type")), "html"))) {
      continue;
    }
    absl::StatusOr<ParsedSitemap> parsed = ParseSitemap(body, limits.max_urls_per_file);
    if (!parsed.ok()) {
      file.error = std::string(parsed.status().message());
      out.files.push_back(std::move(file));
      continue;
    }
    file.type = parsed->type;
    // Truncation is reported as an error, but the entries already read are kept.
    if (parsed->truncated) {
      file.error = absl::StrFormat("sitemap lists more than %d entries; the rest were skipped",
                                   limits.max_urls_per_file);
    }
    for (SitemapEntry& e : parsed->entries) {
      if (SiteHost(e.loc) != site_host) {
        ++file.skipped_other_host;
        continue;
      }
      file.entries.push_back(std::move(e));
    }
    if (file.type == "sitemapindex") {
      // Depth starts at 1, so with max_depth 2 the sitemaps of a robots-listed index are read, but
      // an index found at depth 2 is not expanded.
      if (next.depth >= limits.max_depth) {
        if (!file.entries.empty()) {
          file.error = absl::StrFormat(
              "sitemap index nested more than %d levels deep; its sitemaps were not read",
              limits.max_depth);
        }
      } else {
        for (const SitemapEntry& e : file.entries) {
          // Child sitemaps were already host-filtered above; revisits and index cycles are stopped
          // by the visited set.
          queue.push_back({e.loc, next.depth + 1, "index"});
        }
      }
    }
    // The body is kept only for files that parsed.
    file.body = std::move(body);
    out.files.push_back(std::move(file));
  }
  return out;
}

}  // namespace orbisk::crawl
