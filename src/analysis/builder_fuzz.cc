// libFuzzer entry for the page result builder. The input is split at NUL
// bytes: the first part is the page's HTML; the next parts, when present,
// are a CSS selector, a regular expression and an XPath expression for
// custom extractors, then the page URL. JSON-LD is validated against the
// real vocabulary, installed once from the shared data (no network).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/builder.h"
#include "analysis/builder_jsonld.h"
#include "analysis/jsonld_registry.h"

namespace {

orbisk::analysis::Registry* registry = nullptr;

std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> parts;
  while (parts.size() < 5) {
    const size_t nul = s.find('\0');
    if (nul == std::string_view::npos || parts.size() == 4) break;
    parts.push_back(s.substr(0, nul));
    s.remove_prefix(nul + 1);
  }
  parts.push_back(s);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("builder_fuzz_vocab_" + std::to_string(::getpid()) + ".jsonld");
  {
    std::ifstream in(std::string(ORBISK_TESTDATA) + "/schemaorg/schemaorg-all-https.jsonld",
                     std::ios::binary);
    std::ofstream out(file, std::ios::binary);
    out << in.rdbuf();
  }
  orbisk::analysis::RegistryOptions options;
  options.cache_path = file.string();
  options.base_url = "http://127.0.0.1:9";
  registry = new orbisk::analysis::Registry(options);
  if (!registry->LoadDefinitions().ok()) std::abort();
  std::filesystem::remove(file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbisk::analysis;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = Split(input);

  PageInput in;
  in.html = std::string(parts[0]);
  in.page_url = parts.size() > 4 ? std::string(parts[4]) : "https://www.example.com/a/page.html";
  in.site_domain = "example.com";
  if (parts.size() > 1) in.extractors.push_back({"css", "css", std::string(parts[1])});
  if (parts.size() > 2) in.extractors.push_back({"re", "Regex", std::string(parts[2])});
  if (parts.size() > 3) in.extractors.push_back({"xp", "XPATH", std::string(parts[3])});
  in.security_headers = SecurityHeaderMap{{"Server", "x"}};
  in.jsonld_mode = size % 2 == 0 ? "google" : "strict";
  in.registry = registry;

  // The JSON-LD block cleaner on its own, where the input is the block.
  (void)extractJSONLD(
      "<script type=\"application/ld+json\">" + std::string(parts[0]) + "</script>");
  (void)DecodeCharacterReferences(parts[0]);

  absl::StatusOr<BuiltPage> built = BuildResultFromHTML(std::move(in));
  if (!built.ok()) std::abort();  // only 2 GiB documents fail to parse
  const orbisk::model::Result& r = built->result;
  if (r.html.size() != parts[0].size()) std::abort();
  if (!r.content_hash.empty() && r.content_hash.size() != 64) std::abort();
  if (r.internal_links_count < static_cast<int>(built->same_site_links.size())) std::abort();
  return 0;
}
