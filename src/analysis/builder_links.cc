#include "analysis/builder_links.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "analysis/link_graph.h"
#include "url/generic_url.h"
#include "url/keys.h"

namespace orbisk::analysis {
namespace {

// One countable link target.
struct Target {
  std::string key;         // NormalizeURL of the resolved URL, else the URL
  std::string normalized;  // NormalizeURL of the resolved URL (may be empty)
  std::string domain;      // registrable domain of the host
};

// The countable link targets of a page: `targets` holds each distinct one,
// the result one index into it per link, in document order. Pages repeat
// their links (menus, footers), so each distinct href is resolved once
// (RegistrableDomain remembers the hosts).
std::vector<size_t> CollectTargets(const model::LinkList& list, const url::GenericURL& page,
                                   std::vector<Target>& targets) {
  constexpr size_t kSkip = static_cast<size_t>(-1);
  absl::flat_hash_map<std::string_view, size_t> by_href;
  std::vector<size_t> out;
  for (const model::RawLink& link : list.links) {
    const std::string_view href = link.href;
    if (href.empty() || href.starts_with("#") || href.starts_with("javascript:")) continue;
    auto [it, inserted] = by_href.try_emplace(href, kSkip);
    if (inserted) {
      absl::StatusOr<url::GenericURL> resolved = page.Parse(href);
      if (resolved.ok() && !resolved->host.empty() && !url::IsNonContentURL(&*resolved)) {
        Target t;
        std::string text = resolved->String();
        t.normalized = url::NormalizeURL(text);
        t.key = t.normalized.empty() ? std::move(text) : t.normalized;
        t.domain = url::RegistrableDomain(resolved->Hostname());
        it->second = targets.size();
        targets.push_back(std::move(t));
      }
    }
    if (it->second != kSkip) out.push_back(it->second);
  }
  return out;
}

}  // namespace

LinkSummary SummarizeLinks(const model::LinkList& list, std::string_view page_url,
                           std::string_view site_domain) {
  LinkSummary summary;
  absl::StatusOr<url::GenericURL> page = url::Parse(page_url);
  if (!page.ok()) return summary;
  std::vector<Target> targets;
  const std::vector<size_t> links = CollectTargets(list, *page, targets);

  // Counting compares registrable domains on both sides; the same-site list
  // compares the host's registrable domain with the site domain as given.
  const std::string site_registrable = url::RegistrableDomain(site_domain);
  absl::flat_hash_set<std::string_view> counted;
  absl::flat_hash_set<std::string_view> listed;
  for (size_t index : links) {
    const Target* t = &targets[index];
    if (counted.insert(t->key).second) {
      if (!site_registrable.empty() && t->domain == site_registrable) {
        ++summary.counts.internal;
      } else {
        ++summary.counts.external;
      }
    }
    if (t->domain == site_domain && !t->normalized.empty() &&
        listed.insert(t->normalized).second) {
      summary.same_site_links.push_back(t->normalized);
    }
  }
  return summary;
}

LinkCounts countLinksByDomain(const html::Document& doc, std::string_view page_url,
                              std::string_view site_domain) {
  return SummarizeLinks(ReadLinks(doc), page_url, site_domain).counts;
}

std::vector<std::string> extractSameDomainLinks(const html::Document& doc,
                                                std::string_view page_url,
                                                std::string_view site_domain) {
  return std::move(SummarizeLinks(ReadLinks(doc), page_url, site_domain).same_site_links);
}

}  // namespace orbisk::analysis
