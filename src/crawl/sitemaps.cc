#include "crawl/sitemaps.h"

#include <libxml/xmlreader.h>

#include <cstring>
#include <deque>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "common/absl_view.h"
#include "common/text.h"
#include "net/decoders.h"
#include "url/generic_url.h"

namespace orbisk::crawl {
namespace {

std::string_view View(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// Whether the prolog (before the root element) declares a document type.
bool HasDoctype(std::string_view xml) {
  size_t i = 0;
  if (xml.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < xml.size()) {
    while (i < xml.size() && absl::ascii_isspace(static_cast<unsigned char>(xml[i]))) ++i;
    std::string_view rest = xml.substr(i);
    if (rest.substr(0, 2) == "<?") {
      size_t end = rest.find("?>");
      if (end == std::string_view::npos) return false;
      i += end + 2;
    } else if (rest.substr(0, 4) == "<!--") {
      size_t end = rest.find("-->");
      if (end == std::string_view::npos) return false;
      i += end + 3;
    } else {
      return absl::StartsWithIgnoreCase(AV(rest), "<!DOCTYPE");
    }
  }
  return false;
}

struct ReaderErrors {
  std::string first;
};

void CollectError(void* arg, xmlErrorPtr error) {
  auto* errors = static_cast<ReaderErrors*>(arg);
  if (!errors->first.empty() || error == nullptr || error->message == nullptr) return;
  errors->first = std::string(TrimSpace(error->message));
  if (error->line > 0) absl::StrAppend(&errors->first, " (line ", error->line, ")");
}

// SiteHost for addresses that need the parser.
std::string ParsedSiteHost(std::string_view raw) {
  absl::StatusOr<url::GenericURL> u = url::Parse(TrimSpace(raw));
  if (!u.ok() || (u->scheme != "http" && u->scheme != "https")) return "";
  std::string host = ToLowerASCII(u->Hostname());
  if (absl::StartsWith(host, "www.")) host.erase(0, 4);
  return host;
}

// The lower-case host name of an http or https address, without port and
// one leading "www."; "" for anything else. Addresses in a sitemap are
// written out in full, so the host is read off the text directly; text
// that is not that simple goes through the parser.
std::string SiteHost(std::string_view raw) {
  raw = TrimSpace(raw);
  size_t start = 0;
  if (absl::StartsWithIgnoreCase(AV(raw), "https://")) {
    start = 8;
  } else if (absl::StartsWithIgnoreCase(AV(raw), "http://")) {
    start = 7;
  }
  if (start != 0) {
    const size_t end = std::min(raw.find_first_of("/?#", start), raw.size());
    std::string_view authority = raw.substr(start, end - start);
    bool plain = !authority.empty();
    for (char c : authority) {
      plain = plain && (absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '.' ||
                        c == '-' || c == ':');
    }
    if (plain) {
      std::string host(authority.substr(0, authority.find(':')));
      absl::AsciiStrToLower(&host);
      if (absl::StartsWith(host, "www.")) host.erase(0, 4);
      return host;
    }
  }
  return ParsedSiteHost(raw);
}

bool LooksLikeXML(std::string_view body) {
  size_t i = body.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (i < body.size() && absl::ascii_isspace(static_cast<unsigned char>(body[i]))) ++i;
  return i < body.size() && body[i] == '<' &&
         !absl::StartsWithIgnoreCase(absl::string_view(body.data() + i, body.size() - i),
                                     "<!doctype html") &&
         !absl::StartsWithIgnoreCase(absl::string_view(body.data() + i, body.size() - i), "<html");
}


// The size a gzip stream states in its trailer (modulo 4 GiB); -1 when the
// data is too short to be one.
int64_t StatedGzipSize(std::string_view in) {
  if (in.size() < 18) return -1;
  const auto* t = reinterpret_cast<const unsigned char*>(in.data() + in.size() - 4);
  return int64_t{t[0]} | int64_t{t[1]} << 8 | int64_t{t[2]} << 16 | int64_t{t[3]} << 24;
}

// A document handed to the XML reader piece by piece.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to `len` bytes to `buf`: the number copied, 0 at the end, -1
  // on an error (kept in error()).
  virtual int Read(char* buf, int len) = 0;
  const absl::Status& error() const { return error_; }

 protected:
  absl::Status error_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  int Read(char* buf, int len) override {
    const size_t n = std::min(static_cast<size_t>(len), data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Unpacks a gzip document as the reader asks for it, so the whole unpacked
// text is never held at once.
class GunzipSource final : public ByteSource {
 public:
  GunzipSource(std::string_view packed, int64_t max_bytes)
      : packed_(packed), max_bytes_(max_bytes), gz_(net::NewGzipReader()) {}

  // At least `n` unpacked bytes from the current position (fewer at the
  // end), without consuming them.
  std::string_view Peek(size_t n) {
    while (pending_.size() - pos_ < n && Fill()) {
    }
    return std::string_view(pending_).substr(pos_, n);
  }

  int Read(char* buf, int len) override {
    while (pending_.size() == pos_) {
      if (!Fill()) return error_.ok() ? 0 : -1;
    }
    const size_t n = std::min(static_cast<size_t>(len), pending_.size() - pos_);
    std::memcpy(buf, pending_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }

 private:
  // Unpacks the next slice; false at the end or on an error.
  bool Fill() {
    if (done_ || !error_.ok()) return false;
    if (pos_ == pending_.size()) {
      pending_.clear();
      pos_ = 0;
    }
    auto emit = [this](std::string_view piece) -> absl::Status {
      produced_ += static_cast<int64_t>(piece.size());
      if (produced_ > max_bytes_) {
        return absl::ResourceExhaustedError(
            absl::StrFormat("sitemap larger than %d MiB when unpacked", max_bytes_ >> 20));
      }
      pending_.append(piece.data(), piece.size());
      return absl::OkStatus();
    };
    // Small slices bound what one step can unpack to about a megabyte.
    constexpr size_t kSlice = 1024;
    absl::Status st;
    if (offset_ < packed_.size()) {
      const std::string_view slice = packed_.substr(offset_, kSlice);
      offset_ += slice.size();
      st = gz_->Write(slice, emit);
    } else {
      st = gz_->Finish(emit);
      done_ = true;
    }
    if (!st.ok()) {
      error_ = st.code() == absl::StatusCode::kResourceExhausted
                   ? st
                   : absl::InvalidArgumentError(absl::StrCat("unpack gzip sitemap: ", st.message()));
      return false;
    }
    return true;
  }

  std::string_view packed_;
  int64_t max_bytes_;
  std::unique_ptr<net::StreamDecoder> gz_;
  std::string pending_;
  size_t pos_ = 0;
  size_t offset_ = 0;
  int64_t produced_ = 0;
  bool done_ = false;
};

int ReadSource(void* context, char* buffer, int len) {
  return static_cast<ByteSource*>(context)->Read(buffer, len);
}

// Reads a sitemap from `source`, whose first bytes are `prolog`.
absl::StatusOr<ParsedSitemap> ParseFrom(ByteSource& source, std::string_view prolog,
                                        size_t max_entries);

}  // namespace

absl::StatusOr<ParsedSitemap> ParseSitemap(std::string_view xml, size_t max_entries) {
  MemorySource source(xml);
  return ParseFrom(source, xml, max_entries);
}

namespace {

absl::StatusOr<ParsedSitemap> ParseFrom(ByteSource& source, std::string_view prolog,
                                        size_t max_entries) {
  if (HasDoctype(prolog)) return absl::InvalidArgumentError("sitemap has a DOCTYPE; refused");
  xmlTextReaderPtr reader =
      xmlReaderForIO(ReadSource, nullptr, &source, nullptr, nullptr,
                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (reader == nullptr) {
    if (!source.error().ok()) return source.error();
    return absl::InvalidArgumentError("sitemap is not well-formed XML");
  }
  ReaderErrors errors;
  xmlTextReaderSetStructuredErrorHandler(reader, CollectError, &errors);

  ParsedSitemap out;
  std::string item;  // "url" or "sitemap"
  SitemapEntry entry;
  bool in_entry = false;
  auto finish_entry = [&] {
    if (in_entry && !entry.url.empty()) {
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
    if (type == XML_READER_TYPE_END_ELEMENT && depth == 1) {
      finish_entry();
      if (out.truncated) break;
      continue;
    }
    if (type != XML_READER_TYPE_ELEMENT) continue;
    if (depth == 0) {
      if (name != "urlset" && name != "sitemapindex") {
        status = absl::InvalidArgumentError(
            absl::StrCat("not a sitemap: root element <", AV(name), ">"));
        break;
      }
      out.type = std::string(name);
      item = name == "urlset" ? "url" : "sitemap";
    } else if (depth == 1) {
      finish_entry();
      in_entry = name == item && !xmlTextReaderIsEmptyElement(reader);
    } else if (depth == 2 && in_entry) {
      const std::string_view ns = View(xmlTextReaderConstNamespaceUri(reader));
      if (!ns.empty() && !absl::StrContains(AV(ns), "sitemaps.org")) {
        continue;
      }
      xmlChar* raw = xmlTextReaderReadString(reader);
      std::string text(TrimSpace(View(raw)));
      xmlFree(raw);
      if (name == "loc") {
        entry.url = std::move(text);
      } else if (name == "lastmod") {
        if (!text.empty()) entry.lastmod = std::move(text);
      } else if (name == "changefreq") {
        if (!text.empty()) entry.changefreq = std::move(text);
      } else if (name == "priority") {
        double p = 0;
        if (absl::SimpleAtod(text, &p)) entry.priority = p;
      }
    }
  }
  if (status.ok() && ret < 0 && !source.error().ok()) status = source.error();
  if (status.ok() && ret < 0) {
    status = absl::InvalidArgumentError(
        absl::StrCat("sitemap is not well-formed XML",
                     errors.first.empty() ? "" : absl::StrCat(": ", errors.first)));
  }
  if (status.ok() && out.type.empty()) {
    status = absl::InvalidArgumentError("sitemap is not well-formed XML: no root element");
  }
  xmlFreeTextReader(reader);
  if (!status.ok()) return status;
  return out;
}

}  // namespace

std::vector<std::string> RobotsSitemapURLs(std::string_view robots_txt,
                                           const std::string& robots_url) {
  std::vector<std::string> urls;
  absl::flat_hash_set<std::string> seen;
  size_t start = 0;
  while (start <= robots_txt.size()) {
    size_t end = robots_txt.find('\n', start);
    if (end == std::string_view::npos) end = robots_txt.size();
    std::string_view line = TrimSpace(robots_txt.substr(start, end - start));
    start = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view field = TrimSpace(line.substr(0, colon));
    if (!absl::EqualsIgnoreCase(AV(field), "sitemap")) continue;
    std::string_view value = TrimSpace(line.substr(colon + 1));
    if (size_t hash = value.find('#'); hash != std::string_view::npos) {
      value = TrimSpace(value.substr(0, hash));
    }
    if (value.empty()) continue;
    absl::StatusOr<std::string> resolved = net::ResolveReference(robots_url, std::string(value));
    if (!resolved.ok()) continue;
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
  absl::StatusOr<net::HttpResponse> robots = get(origin + "/robots.txt", 512 << 10);
  if (robots.ok()) {
    out.reached_site = true;
    if (robots->status_code >= 200 && robots->status_code < 300) {
      for (std::string& u : RobotsSitemapURLs(robots->body, origin + "/robots.txt")) {
        if (SiteHost(u) == site_host) queue.push_back({std::move(u), 1, "robots"});
      }
    }
  }
  if (queue.empty()) queue.push_back({origin + "/sitemap.xml", 1, "default"});

  absl::flat_hash_set<std::string> visited;
  while (!queue.empty() && !ctx->Cancelled()) {
    Pending next = std::move(queue.front());
    queue.pop_front();
    if (!visited.insert(next.url).second) continue;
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
      if (guessed && (resp->status_code == 404 || resp->status_code == 410)) continue;
      file.error = absl::StrCat("HTTP ", resp->status_code);
      out.files.push_back(std::move(file));
      continue;
    }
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
    absl::StatusOr<ParsedSitemap> parsed;
    const bool gzip = body.size() >= 2 && body[0] == '\x1f' && body[1] == '\x8b';
    if (gzip && StatedGzipSize(body) > static_cast<int64_t>(limits.max_kept_body)) {
      // A large packed file is read as it unpacks, and not kept.
      GunzipSource source(body, limits.max_file_bytes);
      const std::string_view prolog = source.Peek(4096);
      if (guessed && !LooksLikeXML(prolog)) continue;
      parsed = ParseFrom(source, prolog, limits.max_urls_per_file);
      body.clear();
    } else {
      if (gzip) {
        std::string unpacked;
        GunzipSource source(body, limits.max_file_bytes);
        char buf[16384];
        int n;
        while ((n = source.Read(buf, sizeof(buf))) > 0) unpacked.append(buf, static_cast<size_t>(n));
        if (n < 0) {
          file.error = std::string(source.error().message());
          out.files.push_back(std::move(file));
          continue;
        }
        body = std::move(unpacked);
      }
      if (guessed && (!LooksLikeXML(body) ||
                      absl::StrContains(ToLowerASCII(resp->Header("Content-Type")), "html"))) {
        continue;
      }
      parsed = ParseSitemap(body, limits.max_urls_per_file);
    }
    if (!parsed.ok()) {
      file.error = std::string(parsed.status().message());
      out.files.push_back(std::move(file));
      continue;
    }
    file.type = parsed->type;
    if (parsed->truncated) {
      file.error = absl::StrFormat("sitemap lists more than %d entries; the rest were skipped",
                                   limits.max_urls_per_file);
    }
    for (SitemapEntry& e : parsed->entries) {
      if (SiteHost(e.url) != site_host) {
        ++file.skipped_other_host;
        continue;
      }
      file.entries.push_back(std::move(e));
    }
    if (file.type == "sitemapindex") {
      if (next.depth >= limits.max_depth) {
        if (!file.entries.empty()) {
          file.error = absl::StrFormat(
              "sitemap index nested more than %d levels deep; its sitemaps were not read",
              limits.max_depth);
        }
      } else {
        for (const SitemapEntry& e : file.entries) {
          queue.push_back({e.url, next.depth + 1, "index"});
        }
      }
    }
    if (body.size() <= limits.max_kept_body) file.body = std::move(body);
    out.files.push_back(std::move(file));
  }
  return out;
}

}  // namespace orbisk::crawl
