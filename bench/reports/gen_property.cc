// Fills a database file with one synthetic property of an outdoor-gear shop
// (default 50,000 pages) for measuring the report commands on a large site.
//
//   gen_property <database file> [pages] [threads]
//
// Every page is rendered as a full HTML document (20-80 KB: inline CSS and
// scripts, navigation, breadcrumbs, article or product copy, images, related
// links, footer) and goes through the same path as a crawled page: the page
// result builder (extractors, checks, security grade, JSON-LD validation,
// content hash), ResultToUpsertParams and the page upsert, then the stored
// link graph (the links UpsertPageLinks extracts, written in the same
// transaction). Pages are written in transactions of a few hundred.
//
// The mix resembles a real crawl: about 4% non-200 answers (404, 410, 403,
// 500-503, unfollowed 301/302), about 3% pages reached through 1-4
// redirects, about 5% of pages in exact-duplicate groups of 2-10 (tracking
// parameters, print views, a few http/https host variants), 20-60 internal
// links per page, about 2% orphans (reachable only from the sitemap), varied
// titles, descriptions, social tags, headings, canonicals, image alt texts,
// JSON-LD (some incomplete, a few malformed), hreflang, compression and six
// security-header profiles from A+ to F. Search Console and GA4 figures are
// cached for part of the pages so the analytics listing has rows to join.
//
// Output is deterministic: every page is derived from a fixed seed and its
// index, whatever the number of threads; only the updated_at times differ
// from run to run.
//
// JSON-LD validation reads the schema.org vocabulary from the user cache
// directory (see analysis/jsonld_registry.h); run.sh points XDG_CACHE_HOME at
// a copy of the shared vocabulary so that nothing is downloaded.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "analysis/builder.h"
#include "analysis/link_graph.h"
#include "analysis/security_headers.h"
#include "common/context.h"
#include "common/hash.h"
#include "common/status_macros.h"
#include "html/document.h"
#include "model/result.h"
#include "storage/database.h"
#include "storage/page_rows.h"
#include "storage/queries.h"

namespace orbisk::bench {
namespace {

// Root of every random stream in the program. Each generator derives its seed from this value and
// a page index or a fixed tag, so one change here alters every page while runs stay reproducible.
constexpr uint64_t kSeed = 0x5eed0f0b15c0ffeeULL;
constexpr char kSiteURL[] = "https://www.example.com/";
constexpr char kSiteOrigin[] = "https://www.example.com";
constexpr char kSiteDomain[] = "example.com";
constexpr char kSiteName[] = "Example Outdoor";
// Pages built in parallel and then written in one immediate transaction. It also sets the progress
// cadence: a line is printed every 20 batches, which is 5,000 pages.
constexpr int kBatchPages = 250;

// ---------------------------------------------------------------------------
// Deterministic randomness (splitmix64), independent of the standard
// library's distributions so the output is the same everywhere.

uint64_t Mix(uint64_t x) {
  // Adds a fixed increment, then runs two xor-shift-multiply rounds and a final xor-shift, so
  // nearby inputs such as consecutive page indices give unrelated outputs.
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Holds one 64-bit state that each Next call replaces with Mix of itself. The sequence depends
// only on the seed, so each page builds its own Rng from its index rather than sharing a stream
// across threads.
class Rng {
 public:
  // The seed is mixed once before use, so seeds that differ in only a few bits start far apart.
  explicit Rng(uint64_t seed) : state_(Mix(seed)) {}
  uint64_t Next() { return state_ = Mix(state_); }
  // Uniform in [0, n).
  int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  // Uniform in [lo, hi].
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // Unit is strictly below 1, so Chance(0) is never true and Chance(1) is always true.
  bool Chance(double p) { return Unit() < p; }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    // Indexes with Below over the vector's size; callers pass the fixed, non-empty vocabulary
    // lists.
    return v[static_cast<size_t>(Below(static_cast<int>(v.size())))];
  }
  // Skewed towards the front of a list of n (roughly Zipf-like).
  int Skewed(int n) {
    double u = Unit();
    // Cubing u pushes results towards zero. With n = 10, u = 0.5 gives 1.25, truncated to 1, and u
    // = 0.9 gives 7.29, truncated to 7. Half of all draws land in the first eighth of the list.
    return std::min(n - 1, static_cast<int>(n * u * u * u));
  }

 private:
  uint64_t state_;
};

// ---------------------------------------------------------------------------
// Vocabulary.

const std::vector<std::string>& Activities() {
  // A function-local static that is initialised once, even with concurrent first calls, and never
  // destroyed, so worker threads can read it and nothing runs at exit.
  static const auto* v = new std::vector<std::string>{
      "hiking", "trekking", "climbing", "camping", "trail running", "mountaineering",
      "skiing", "cycling", "kayaking", "backpacking", "bouldering", "fishing"};
  return *v;
}

const std::vector<std::string>& Products() {
  static const auto* v = new std::vector<std::string>{
      "boots", "jacket", "tent", "backpack", "sleeping bag", "stove", "headlamp",
      "trekking poles", "rain shell", "fleece", "base layer", "gloves", "harness",
      "helmet", "water filter", "sleeping pad", "gaiters", "shorts", "trousers", "socks",
      "daypack", "hammock", "bivy sack", "lantern", "cookset", "beanie", "sandals"};
  return *v;
}

const std::vector<std::string>& Adjectives() {
  static const auto* v = new std::vector<std::string>{
      "lightweight", "waterproof", "breathable", "insulated", "ultralight", "durable",
      "packable", "windproof", "compact", "versatile", "rugged", "technical", "warm",
      "quick-drying", "recycled", "minimalist", "four-season", "alpine", "merino", "vented"};
  return *v;
}

const std::vector<std::string>& Brands() {
  static const auto* v = new std::vector<std::string>{
      "Northridge", "Cairnline", "Fjellvik", "Summit & Co", "Larchwood", "Tarnbeck",
      "Greywacke", "Alder Peak", "Scree Works", "Blue Ridge Supply"};
  return *v;
}

const std::vector<std::string>& Categories() {
  static const auto* v = new std::vector<std::string>{
      "tents", "backpacks", "sleeping-bags", "jackets", "footwear", "climbing-gear",
      "camp-kitchen", "lighting", "navigation", "water", "kids", "accessories"};
  return *v;
}

// Render reads indices 40 to 139 of this list for spec rows, so it must keep at least 140 entries.
const std::vector<std::string>& Words() {
  // Ordinary prose words, most frequent first; Skewed() gives them a
  // natural frequency curve.
  static const auto* v = new std::vector<std::string>{
      "the", "and", "a", "to", "of", "in", "for", "is", "on", "with", "it", "you", "that",
      "your", "this", "as", "are", "be", "or", "at", "from", "when", "we", "can", "more",
      "our", "all", "if", "but", "one", "so", "has", "into", "up", "out", "day", "after",
      "light", "weather", "trail", "weight", "pack", "warm", "rain", "wind", "feet",
      "comfort", "fit", "mountain", "route", "night", "summit", "valley", "river", "camp",
      "storm", "snow", "grip", "sole", "fabric", "seam", "zip", "pocket", "hood", "strap",
      "frame", "shelter", "ridge", "forest", "lake", "morning", "evening", "distance",
      "water", "stream", "layer", "insulation", "membrane", "coating", "season", "gear",
      "kit", "tested", "field", "miles", "hours", "climb", "descent", "scramble",
      "approach", "ankle", "support", "stability", "cushion", "traction", "mud", "rock",
      "granite", "limestone", "scree", "moss", "heather", "bog", "fog", "frost", "sun",
      "shade", "breeze", "gust", "drizzle", "downpour", "condensation", "ventilation",
      "durability", "repair", "warranty", "sizing", "volume", "litres", "grams", "denier",
      "nylon", "polyester", "down", "synthetic", "merino", "leather", "rubber", "carbon",
      "aluminium", "titanium", "steel", "buckle", "cord", "toggle", "mesh", "liner",
      "footprint", "vestibule", "guyline", "stake", "pole", "canopy", "fly", "groundsheet",
      "burner", "fuel", "canister", "pot", "mug", "spork", "filter", "bottle", "bladder",
      "compass", "map", "beacon", "battery", "lumens", "beam", "headband", "charging",
      "glacier", "crampon", "axe", "rope", "belay", "anchor", "quickdraw", "chalk",
      "paddle", "spray", "deck", "hull", "current", "shoreline", "portage", "waypoint"};
  return *v;
}

std::string Capitalise(std::string s) {
  // Only an ASCII a-z first byte changes, so "fleece" becomes "Fleece" while a leading digit or
  // capital is left as it is.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// Lowercases ASCII letters, keeps letters and digits, and turns every other run of bytes into one
// hyphen, with no leading or trailing hyphen. For example, "Summit & Co" becomes "summit-co": the
// space adds '-', then '&' and the second space are skipped because the last byte is already '-'.
std::string Slug(std::string_view s) {
  std::string out;
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::string Escape(std::string_view s) {
  // Replacements are applied in one left-to-right pass, so the '&' of an inserted entity is not
  // escaped again. Single quotes are left alone because every attribute is written in double
  // quotes.
  return absl::StrReplaceAll(std::string(s), {{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}});
}

// What a page is about: prose draws its product words mostly from here, so
// that a two-word search matches a plausible share of the site.
struct Topic {
  // Drawn independently, so both entries may be the same word.
  std::string adjectives[2];
  std::string product;
  std::string activity;
};

Topic PickTopic(Rng& rng) {
  // The four draws happen in a fixed order. Reordering them would change every topic, and with it
  // every product URL and the topical words in the copy.
  Topic t;
  t.adjectives[0] = rng.Pick(Adjectives());
  t.adjectives[1] = rng.Pick(Adjectives());
  t.product = rng.Pick(Products());
  t.activity = rng.Pick(Activities());
  return t;
}

// The topic of the page whose content `owner` is.
Topic OwnerTopic(int owner) {
  // A fresh generator seeded only from the owner index. PlanSite, MakeCopy and Render therefore
  // get the same topic for a page without passing it between them.
  Rng rng(kSeed ^ (static_cast<uint64_t>(owner) * 0xd1b54a32d192ed03ULL));
  return PickTopic(rng);
}

std::string Sentence(Rng& rng, int min_words, int max_words, const Topic* topic = nullptr) {
  // Each word draws kind from 0 to 19. Kinds 0, 1 and 2 (one in twenty each) pick an adjective,
  // product or activity, and all other kinds pick a frequency-skewed prose word. For example,
  // three words might give "Light trail boots.".
  const int n = rng.Between(min_words, max_words);
  std::string s;
  for (int i = 0; i < n; ++i) {
    std::string w;
    const int kind = rng.Below(20);
    // The short-circuit means no extra value is drawn when topic is null. Passing or omitting a
    // topic therefore shifts the rest of the stream, and call sites must keep their current choice
    // for the output to stay the same.
    const bool on_topic = topic != nullptr && rng.Below(20) != 0;
    if (kind == 0) {
      w = on_topic ? topic->adjectives[rng.Below(2)] : rng.Pick(Adjectives());
    } else if (kind == 1) {
      w = on_topic ? topic->product : rng.Pick(Products());
    } else if (kind == 2) {
      w = on_topic ? topic->activity : rng.Pick(Activities());
    } else {
      w = Words()[static_cast<size_t>(rng.Skewed(static_cast<int>(Words().size())))];
    }
    if (i == 0) w = Capitalise(w);
    if (i > 0) s += ' ';
    s += w;
    // A comma may follow any word but the last, with a one-in-twelve chance.
    if (i + 1 < n && rng.Below(12) == 0) s += ',';
  }
  s += rng.Below(15) == 0 ? "?" : ".";
  return s;
}

std::string Paragraph(Rng& rng, int sentences, const Topic* topic = nullptr) {
  std::string p;
  for (int i = 0; i < sentences; ++i) {
    if (i > 0) p += ' ';
    // Each sentence has 7 to 22 words, and sentences are joined by single spaces.
    p += Sentence(rng, 7, 22, topic);
  }
  return p;
}

// ---------------------------------------------------------------------------
// Site-wide assets, cut to length per page.

// A stylesheet of plausible rules, long enough for the largest page.
const std::string& SiteCSS() {
  // Built lazily with its own seed on the first call. Concurrent first calls from worker threads
  // all receive the same string.
  static const std::string* css = [] {
    auto* s = new std::string;
    Rng rng(kSeed ^ 0xc55);
    const std::vector<std::string> blocks = {"header", "nav", "card", "product", "price",
                                             "btn", "grid", "footer", "hero", "badge",
                                             "rating", "filter", "breadcrumb", "gallery"};
    const std::vector<std::string> elems = {"title", "body", "media", "icon", "label",
                                            "list", "item", "link", "meta", "action"};
    int n = 0;
    // Stops once the text passes 70 KB. Render never asks for more than two thirds of an 80 KB
    // page minus its body, about 54 KB, so the page's room, not this length, decides how much is
    // used.
    while (s->size() < 70 * 1024) {
      absl::StrAppend(s, ".c-", rng.Pick(blocks), "__", rng.Pick(elems), "--v", n++,
                      "{margin:0 0 ", rng.Between(0, 32), "px;padding:", rng.Between(0, 24),
                      "px ", rng.Between(0, 24), "px;font-size:", rng.Between(12, 28),
                      "px;line-height:1.", rng.Between(1, 6), ";color:#",
                      absl::Hex(rng.Next() & 0xffffff, absl::kZeroPad6), "}\n");
      // Every 17th rule is followed by a media query, adding some variety to the markup.
      if (n % 17 == 0) {
        absl::StrAppend(s, "@media (min-width:", rng.Between(480, 1440), "px){.c-",
                        rng.Pick(blocks), "{display:grid;grid-template-columns:repeat(",
                        rng.Between(2, 6), ",1fr);gap:", rng.Between(8, 32), "px}}\n");
      }
    }
    return s;
  }();
  return *css;
}

const std::string& SiteScript() {
  static const std::string* js = [] {
    auto* s = new std::string;
    Rng rng(kSeed ^ 0x15);
    int n = 0;
    // At least 40 KB; Render asks for at most a third of the room, about 27 KB.
    while (s->size() < 40 * 1024) {
      absl::StrAppend(s, "function h", n, "(e){var t=e.target.closest('[data-c", n,
                      "]');if(!t)return;t.classList.toggle('is-open');window.dataLayer&&",
                      "window.dataLayer.push({event:'ui_", n, "',value:", rng.Between(0, 999),
                      "})}document.addEventListener('click',h", n, ");\n");
      ++n;
    }
    return s;
  }();
  return *js;
}

// ---------------------------------------------------------------------------
// Page plan.

enum class Section { kHome, kCategory, kListing, kProduct, kBlog, kHelp };

// What one stored page is: where it lives, how the server answered, and
// whose content it shows (its own, or a duplicate group leader's).
struct PagePlan {
  Section section = Section::kProduct;
  // Unique across the plan. Indices are appended to generated slugs, and duplicates take the
  // leader's URL with a suffix or a changed scheme.
  std::string url;            // final URL as crawled
  // Equals the page's own index except for duplicate-group members, which hold their leader's
  // index.
  int content_owner = 0;      // index of the page whose body it renders
  int status = 200;
  int redirect_count = 0;
  // Empty when redirect_count is 0, otherwise redirect_count + 1 entries: the http form of the
  // final URL, one legacy hop per extra redirect, and the final URL itself.
  std::vector<std::string> redirect_chain;
  int64_t response_ms = 0;
  std::string content_encoding;
  std::string x_robots_tag;
  // Selects a case of HeaderProfile, from 0 to 5.
  int header_profile = 0;
  // No other page gets an assigned link to an orphan, and random related links skip orphans.
  bool orphan = false;
  // Filled only on pages that are their own content owner and answered 200, by the round-robin
  // pass at the end of PlanSite.
  std::vector<int> assigned_links;  // pages this owner must link to
};

struct Site {
  std::vector<PagePlan> pages;
  // Entry k holds the page for Categories()[k]; because pages 1 to 12 are created in list order,
  // entry k is k + 1.
  std::vector<int> category_pages;  // index per Categories() entry
  // The first eight help pages planned, linked from every footer.
  std::vector<int> help_pages;      // footer targets
};

// Runs once on the main thread before any rendering. Section, status, headers and orphan flags
// come from one sequential stream, and later passes draw from the same stream, so the duplicate
// groups depend on all earlier draws and on total.
Site PlanSite(int total) {
  Site site;
  site.pages.resize(static_cast<size_t>(total));
  Rng rng(kSeed);
  const int categories = static_cast<int>(Categories().size());
  // Sections: the home page, one page per category, then listings, help,
  // blog posts and products.
  for (int i = 0; i < total; ++i) {
    PagePlan& p = site.pages[static_cast<size_t>(i)];
    p.content_owner = i;
    // A separate per-page stream for the slug words, so the number of words a slug draws does not
    // shift the shared rng.
    Rng page_rng(kSeed + static_cast<uint64_t>(i) * 7919);
    if (i == 0) {
      p.section = Section::kHome;
      p.url = std::string(kSiteURL);
    } else if (i <= categories) {
      p.section = Section::kCategory;
      p.url = absl::StrCat(kSiteOrigin, "/c/", Categories()[static_cast<size_t>(i - 1)]);
      site.category_pages.push_back(i);
    } else {
      // Out of 100: 0-3 listing, 4-7 help, 8-37 blog, and 38-99 product, which is about 62%.
      const int r = rng.Below(100);
      if (r < 4) {
        p.section = Section::kListing;
        // The ?page= value is the page index, which keeps listing URLs unique even when the same
        // category is drawn twice.
        p.url = absl::StrCat(kSiteOrigin, "/c/", rng.Pick(Categories()), "?page=", i);
      } else if (r < 8) {
        p.section = Section::kHelp;
        // The trailing index keeps the URL unique when two titles slug to the same text.
        p.url = absl::StrCat(kSiteOrigin, "/help/", Slug(Sentence(page_rng, 3, 5)), "-", i);
        if (site.help_pages.size() < 8) site.help_pages.push_back(i);
      } else if (r < 38) {
        p.section = Section::kBlog;
        // Years 2016 to 2024.
        p.url = absl::StrCat(kSiteOrigin, "/blog/", 2016 + rng.Below(9), "/",
                             Slug(Sentence(page_rng, 4, 7)), "-", i);
      } else {
        p.section = Section::kProduct;
        // The slug uses the same topic that MakeCopy and Render use, so a product's URL matches
        // its copy.
        const Topic t = OwnerTopic(i);
        p.url = absl::StrCat(kSiteOrigin, "/p/",
                             Slug(absl::StrCat(t.adjectives[0], " ", t.activity, " ", t.product)),
                             "-", i);
      }
    }
    // How the server answered.
    const double a = rng.Unit();
    // The home and category pages always answer 200. Value a is still drawn for them, so every
    // later page reads the same position in the stream.
    if (i > categories) {
      // Bands of a: below 0.025 gives 404 (2.5%), up to 0.030 gives 410 or 403, up to 0.036 gives
      // 5xx, up to 0.041 gives an unfollowed 301 or 302, and up to 0.071 gives a 200 reached by
      // redirects (3%).
      if (a < 0.025) {
        p.status = 404;
      } else if (a < 0.030) {
        p.status = rng.Chance(0.6) ? 410 : 403;
      } else if (a < 0.036) {
        p.status = std::vector<int>{500, 502, 503}[static_cast<size_t>(rng.Below(3))];
      } else if (a < 0.041) {
        p.status = rng.Chance(0.7) ? 301 : 302;
        // An unfollowed redirect may still report 0 to 2 earlier hops; with 0 the chain stays
        // empty.
        p.redirect_count = rng.Between(0, 2);
      } else if (a < 0.071) {
        // 70% of redirected pages take one hop, the rest 2 to 4.
        p.redirect_count = rng.Chance(0.7) ? 1 : rng.Between(2, 4);
      }
    }
    if (p.redirect_count > 0) {
      // Replacing the scheme makes the first hop the http form of the final URL.
      std::string old = absl::StrReplaceAll(p.url, {{"https://", "http://"}});
      p.redirect_chain.push_back(old);
      for (int k = 1; k < p.redirect_count; ++k) {
        p.redirect_chain.push_back(absl::StrCat(kSiteOrigin, "/legacy/", k, "/", i));
      }
      p.redirect_chain.push_back(p.url);
    }
    // 5xx pages take 2 to 30 s. Others take 80 + 3000·u¹⁰ ms: u = 0.5 gives 82 ms, u = 0.9 gives
    // 1,126 ms, and the maximum is just under 3,080 ms.
    p.response_ms = p.status >= 500 ? rng.Between(2000, 30000)
                                    : static_cast<int64_t>(80 + 3000 * std::pow(rng.Unit(), 10));
    // About 54% of pages are br, 36% gzip, and 10% uncompressed.
    p.content_encoding = rng.Chance(0.9) ? (rng.Chance(0.6) ? "br" : "gzip") : "";
    if (p.section == Section::kListing && rng.Chance(0.5)) p.x_robots_tag = "noindex, follow";
    // This runs after the listing rule, so it can replace "noindex, follow" with plain "noindex"
    // on any page.
    if (rng.Chance(0.004)) p.x_robots_tag = "noindex";
    // Security headers: the shop, the blog backend and the error pages are
    // served by different stacks.
    const double h = rng.Unit();
    // 5xx pages get profile 5. Blog pages get 2 (70%), 3 (20%) or 1 (10%). All others, 4xx
    // included, get 0 (60%), 1 (25%), 2 (10%) or 4 (5%).
    if (p.status >= 500) {
      p.header_profile = 5;
    } else if (p.section == Section::kBlog) {
      p.header_profile = h < 0.7 ? 2 : (h < 0.9 ? 3 : 1);
    } else {
      p.header_profile = h < 0.6 ? 0 : (h < 0.85 ? 1 : (h < 0.95 ? 2 : 4));
    }
    // Only non-category pages answering 200 can be orphans, at 2%.
    p.orphan = i > categories && p.status == 200 && rng.Chance(0.02);
  }
  // Duplicate groups: about 5% of pages show the body of a group leader
  // under another URL (tracking parameters, print views, or the same page at
  // http, which makes a host-variant group).
  int host_variants = 0;
  // The bound keeps a group of up to ten pages, starting at i, inside the plan. The home and
  // category pages are never in a group.
  for (int i = categories + 1; i + 10 < total;) {
    // Leaders must answer 200. Each eligible page starts a group with a 1.2% chance.
    if (!rng.Chance(0.012) || site.pages[static_cast<size_t>(i)].status != 200) {
      ++i;
      continue;
    }
    // Group size is 2 to 10, skewed towards 2.
    const int size = 2 + rng.Skewed(9);
    for (int k = 1; k < size; ++k) {
      PagePlan& m = site.pages[static_cast<size_t>(i + k)];
      const PagePlan& leader = site.pages[static_cast<size_t>(i)];
      // Resetting the member clears its planned status, redirects, robots tag, orphan flag and
      // URL. Every member answers 200 and takes the leader's section, timing, encoding and header
      // profile.
      m = PagePlan{};
      m.section = leader.section;
      m.content_owner = i;
      m.response_ms = leader.response_ms + rng.Between(0, 60);
      m.content_encoding = leader.content_encoding;
      m.header_profile = leader.header_profile;
      // Only two-page groups can become an http host variant, with at most 40 in the site. Anchor
      // writes those links as absolute URLs.
      if (k == 1 && size == 2 && host_variants < 40) {
        m.url = absl::StrReplaceAll(leader.url, {{"https://", "http://"}});
        ++host_variants;
      } else if (k == 3) {
        m.url = absl::StrCat(leader.url, "/print");
      } else {
        m.url = absl::StrCat(leader.url, "?utm_source=newsletter&utm_campaign=", k);
      }
    }
    // Skipping past the group means no member can later become a leader.
    i += size;
  }
  // Every page that is not an orphan is the target of at least one content
  // owner's "more like this" block, spread round-robin.
  std::vector<int> owners;
  for (int i = 0; i < total; ++i) {
    const PagePlan& p = site.pages[static_cast<size_t>(i)];
    // Owners are pages that show their own body and answer 200; only they carry assigned links.
    if (p.content_owner == i && p.status == 200) owners.push_back(i);
  }
  size_t next = 0;
  // Every non-orphan page from 1 up, including error pages, redirects and duplicates, gets one
  // assigned incoming link, so broken and redirecting links appear in the graph. The home page is
  // skipped because the logo and breadcrumbs already link to "/".
  for (int i = 1; i < total; ++i) {
    if (site.pages[static_cast<size_t>(i)].orphan) continue;
    int owner = owners[next++ % owners.size()];
    // Skipping an owner that equals the target prevents a self-link. With owners [0, 2, 3]: page 1
    // gets owner 0, and page 2 first draws owner 2, which equals the target, then takes 3.
    if (owner == i) owner = owners[next++ % owners.size()];
    site.pages[static_cast<size_t>(owner)].assigned_links.push_back(i);
  }
  return site;
}

// ---------------------------------------------------------------------------
// Rendering.

struct Rendered {
  std::string html;
  analysis::SecurityHeaderMap headers;
};

// The profiles run from the fullest header set (0) to a lone Server header (5); the grade itself
// is computed by the analysis code from these maps.
analysis::SecurityHeaderMap HeaderProfile(int profile) {
  analysis::SecurityHeaderMap h;
  switch (profile) {
    case 0:  // the shop front: everything set
      h = {{"Content-Security-Policy", "default-src 'self'; img-src 'self' https://cdn.example.com"},
           {"Permissions-Policy", "geolocation=(), camera=()"},
           {"Referrer-Policy", "strict-origin-when-cross-origin"},
           {"Strict-Transport-Security", "max-age=63072000; includeSubDomains; preload"},
           {"X-Content-Type-Options", "nosniff"},
           {"X-Frame-Options", "SAMEORIGIN"},
           {"X-XSS-Protection", "0"},
           {"Server", "cloudfront"}};
      break;
    case 1:  // checkout pages behind another proxy: no nosniff, no policies
      h = {{"Content-Security-Policy", "default-src 'self' 'unsafe-inline'"},
           {"Referrer-Policy", "no-referrer-when-downgrade"},
           {"Strict-Transport-Security", "max-age=31536000"},
           {"X-Frame-Options", "DENY"},
           {"Server", "nginx"}};
      break;
    case 2:  // blog backend: basic headers only
      h = {{"Strict-Transport-Security", "max-age=86400"},
           {"X-Content-Type-Options", "nosniff"},
           {"X-Frame-Options", "SAMEORIGIN"},
           {"Server", "Apache/2.4.57 (Debian)"},
           {"X-Powered-By", "PHP/8.1.27"}};
      break;
    case 3:  // old blog hosts
      h = {{"X-Frame-Options", "SAMEORIGIN"},
           {"Server", "Apache/2.4.41 (Ubuntu)"},
           {"X-Powered-By", "PHP/7.4.3"}};
      break;
    case 4:  // a weak policy
      h = {{"Content-Security-Policy", "upgrade-insecure-requests"},
           {"Strict-Transport-Security", "max-age=300"},
           {"X-Frame-Options", "ALLOW-FROM https://partner.example.net"},
           {"Server", "envoy"}};
      break;
    default:  // error pages from the load balancer
      h = {{"Server", "nginx/1.22.1"}};
      break;
  }
  return h;
}

// Visible title, description and the page's variations in social tags,
// headings, images and structured data, all drawn from the owner's seed.
struct PageCopy {
  std::string title;
  std::string h1;
  std::string description;
  // 0, 1 or 2 identical h1 elements.
  int h1_count = 1;
  bool og = true;
  bool og_image = true;
  bool twitter = true;
  bool canonical = true;
  bool icon = true;
  int images = 6;
  // Render leaves out the alt attribute on this many of the first images it places, and never on
  // more than images / 2.
  int images_without_alt = 0;
  int paragraphs = 10;
  // Target count of related cards, which Render may exceed when the owner has many assigned links.
  int related = 12;
  std::string jsonld;  // complete <script> element(s), or ""
  bool hreflang = false;
  // Replaces the x-default alternate with one that has an invalid language value and a different
  // path.
  bool hreflang_broken = false;
};

std::string Trimmed(std::string s, size_t n) {
  // Cuts at a byte count, which may split a word, then strips trailing spaces and commas. For
  // example, "Warm boots, dry feet" cut to 11 gives "Warm boots,", then "Warm boots".
  if (s.size() > n) s.resize(n);
  while (!s.empty() && (s.back() == ' ' || s.back() == ',')) s.pop_back();
  return s;
}

PageCopy MakeCopy(const Site& site, int owner) {
  const PagePlan& p = site.pages[static_cast<size_t>(owner)];
  // Seeded from the owner alone, so every member of a duplicate group gets identical copy. The
  // draws below must keep their order for the output to stay the same.
  Rng rng(kSeed ^ (static_cast<uint64_t>(owner) * 0x9e3779b97f4a7c15ULL));
  const Topic topic = OwnerTopic(owner);
  PageCopy c;
  std::string name;
  switch (p.section) {
    case Section::kHome:
      name = "Outdoor gear for every trail";
      c.paragraphs = 8;
      c.related = 30;
      break;
    case Section::kCategory:
    case Section::kListing: {
      // The category is drawn at random from the list, with hyphens turned into spaces, so
      // "sleeping-bags" is shown as "Sleeping bags".
      const std::string cat = absl::StrReplaceAll(
          Categories()[static_cast<size_t>(rng.Below(static_cast<int>(Categories().size())))],
          {{"-", " "}});
      // Listing names carry the owner index, for example "Tents - page 57".
      name = p.section == Section::kCategory ? Capitalise(cat)
                                            : absl::StrCat(Capitalise(cat), " - page ", owner);
      c.paragraphs = p.section == Section::kCategory ? 4 : 1;
      c.related = p.section == Section::kCategory ? 36 : 24;
      break;
    }
    case Section::kProduct:
      name = absl::StrCat(rng.Pick(Brands()), " ", Capitalise(topic.adjectives[0]), " ",
                          Capitalise(topic.activity), " ", Capitalise(topic.product));
      c.paragraphs = rng.Between(5, 16);
      c.related = rng.Between(8, 24);
      break;
    case Section::kBlog:
      name = Capitalise(Trimmed(Sentence(rng, 5, 11, &topic), 90));
      // Drops the sentence's closing '.' or '?' so the name reads as a heading; Trimmed may
      // already have cut it off.
      if (!name.empty() && (name.back() == '.' || name.back() == '?')) name.pop_back();
      c.paragraphs = rng.Between(8, 26);
      c.related = rng.Between(6, 14);
      break;
    case Section::kHelp:
      name = Capitalise(Trimmed(Sentence(rng, 3, 6, &topic), 60));
      if (!name.empty() && (name.back() == '.' || name.back() == '?')) name.pop_back();
      c.paragraphs = rng.Between(2, 7);
      c.related = rng.Between(4, 10);
      break;
  }
  c.h1 = name;
  // Titles: most fit, some are short, many run long with the site suffix.
  const double t = rng.Unit();
  if (t < 0.006) {
    c.title = "";
  } else if (t < 0.08) {
    c.title = Trimmed(name, 24);
  } else if (t < 0.72) {
    c.title = Trimmed(absl::StrCat(name, " | ", kSiteName), 58);
  } else {
    c.title = absl::StrCat(name, " - Buy online with free delivery | ", kSiteName);
  }
  const double d = rng.Unit();
  // 10% of pages have no description, 15% a short one up to 100 bytes, 10% a long one up to 230,
  // and 65% one of 125 to 155 bytes.
  if (d < 0.10) {
    c.description = "";
  } else if (d < 0.25) {
    c.description = Trimmed(Sentence(rng, 6, 10, &topic), 100);
  } else if (d < 0.35) {
    c.description = Trimmed(Paragraph(rng, 3, &topic), 230);
  } else {
    c.description = Trimmed(Paragraph(rng, 2, &topic), static_cast<size_t>(rng.Between(125, 155)));
  }
  const double o = rng.Unit();
  // One draw decides both flags: 15% of pages have no Open Graph tags, 15% have them without an
  // image, and 70% have both.
  c.og = o >= 0.15;
  c.og_image = o >= 0.30;
  c.twitter = rng.Chance(0.6);
  c.canonical = rng.Chance(0.85);
  c.icon = rng.Chance(0.97);
  const double h = rng.Unit();
  // 4% of pages have no h1, 6% have two, and 90% have one.
  c.h1_count = h < 0.04 ? 0 : (h < 0.10 ? 2 : 1);
  c.images = p.section == Section::kBlog ? rng.Between(2, 9) : rng.Between(3, 16);
  // With 3 images, images / 2 is 1, so at most one image lacks alt; the max keeps the range valid
  // for pages with one or two images.
  c.images_without_alt = rng.Chance(0.3) ? rng.Between(1, std::max(1, c.images / 2)) : 0;
  // A thin page keeps one paragraph, whatever its section.
  if (rng.Chance(0.07)) c.paragraphs = 1;  // thin page
  c.hreflang = rng.Chance(0.1);
  c.hreflang_broken = c.hreflang && rng.Chance(0.3);

  // Structured data.
  const std::string abs = p.url;
  const double j = rng.Unit();
  // 0.5% of pages in any section, the home page included, get a deliberately unparseable Product
  // block.
  if (j < 0.005) {
    c.jsonld = R"(<script type="application/ld+json">{"@context":"https://schema.org","@type":"Product","name":"broken,}</script>)";
  } else if (p.section == Section::kProduct && j < 0.92) {
    nlohmann::json v = {{"@context", "https://schema.org"},
                        {"@type", "Product"},
                        {"name", name},
                        {"image", absl::StrCat("https://cdn.example.com/img/", owner, ".jpg")},
                        {"description", c.description},
                        {"sku", absl::StrCat("SKU-", owner)},
                        {"brand", {{"@type", "Brand"}, {"name", rng.Pick(Brands())}}}};
    if (j < 0.75) {
      v["offers"] = {{"@type", "Offer"},
                     {"price", absl::StrCat(rng.Between(9, 899), ".", rng.Between(10, 99))},
                     {"priceCurrency", "EUR"},
                     {"availability", "https://schema.org/InStock"},
                     {"url", abs}};
    }
    if (j < 0.5) {
      v["aggregateRating"] = {{"@type", "AggregateRating"},
                              {"ratingValue", absl::StrCat(3 + rng.Below(2), ".", rng.Below(10))},
                              {"reviewCount", rng.Between(1, 900)}};
    }
    if (j > 0.85) v.erase("name");
    c.jsonld = absl::StrCat("<script type=\"application/ld+json\">", v.dump(), "</script>");
  } else if (p.section == Section::kBlog && j < 0.95) {
    nlohmann::json v = {{"@context", "https://schema.org"},
                        {"@type", "BlogPosting"},
                        {"headline", name},
                        {"datePublished", absl::StrCat(2016 + rng.Below(9), "-0", 1 + rng.Below(9),
                                                       "-1", rng.Below(10))},
                        {"author", {{"@type", "Person"}, {"name", "Alex Moor"}}}};
    if (j < 0.6) v["image"] = absl::StrCat("https://cdn.example.com/blog/", owner, ".jpg");
    c.jsonld = absl::StrCat("<script type=\"application/ld+json\">", v.dump(), "</script>");
  } else if (p.section == Section::kHome) {
    nlohmann::json v = {{"@context", "https://schema.org"},
                        {"@type", "Organization"},
                        {"name", std::string(kSiteName)},
                        {"url", std::string(kSiteURL)},
                        {"logo", "https://cdn.example.com/logo.png"}};
    c.jsonld = absl::StrCat("<script type=\"application/ld+json\">", v.dump(), "</script>");
  }
  // Appended after any other block, including a malformed one. The second item has no URL.
  if (p.section != Section::kHome && rng.Chance(0.8)) {
    nlohmann::json crumbs = {{"@context", "https://schema.org"},
                             {"@type", "BreadcrumbList"},
                             {"itemListElement",
                              {{{"@type", "ListItem"}, {"position", 1}, {"name", "Home"},
                                {"item", std::string(kSiteURL)}},
                               {{"@type", "ListItem"}, {"position", 2}, {"name", name}}}}};
    absl::StrAppend(&c.jsonld, "<script type=\"application/ld+json\">", crumbs.dump(),
                    "</script>");
  }
  return c;
}

// The href of a link to `target`: root-relative on the site's origin,
// absolute elsewhere (the http variants).
std::string Anchor(const Site& site, int target) {
  const std::string& url = site.pages[static_cast<size_t>(target)].url;
  const std::string_view origin = kSiteOrigin;
  if (url.compare(0, origin.size(), origin) != 0) return url;
  std::string path = url.substr(origin.size());
  // A URL that is exactly the origin maps to "/"; the home URL already ends in '/'.
  if (path.empty()) path = "/";
  return path;
}

// The full HTML of page `index` (its owner's body under its own URL).
Rendered Render(const Site& site, int index) {
  // Short bodies are returned for 5xx and unfollowed redirects. Other pages get a full document:
  // the head and body are written first, then inline assets sized from the body are inserted into
  // the head.
  const PagePlan& p = site.pages[static_cast<size_t>(index)];
  Rendered out;
  out.headers = HeaderProfile(p.header_profile);
  std::string& h = out.html;
  h.reserve(90 * 1024);

  // A short CRLF body with no links or assets, so 5xx pages stay a few hundred bytes.
  if (p.status >= 500) {
    h = absl::StrCat("<html>\r\n<head><title>", p.status, " ",
                     p.status == 500 ? "Internal Server Error"
                                     : (p.status == 502 ? "Bad Gateway" : "Service Unavailable"),
                     "</title></head>\r\n<body>\r\n<center><h1>", p.status,
                     "</h1></center>\r\n<hr><center>nginx/1.22.1</center>\r\n</body>\r\n</html>\r\n");
    return out;
  }
  // Only unfollowed 301 and 302 pages reach here; redirected 200 pages render their full content.
  if (p.status == 301 || p.status == 302) {
    h = absl::StrCat("<html>\r\n<head><title>", p.status,
                     p.status == 301 ? " Moved Permanently" : " Found",
                     "</title></head>\r\n<body>\r\n<center><h1>", p.status,
                     p.status == 301 ? " Moved Permanently" : " Found",
                     "</h1></center>\r\n<hr><center>cloudfront</center>\r\n</body>\r\n</html>\r\n");
    return out;
  }

  const int owner = p.content_owner;
  const bool error_page = p.status >= 400;
  // 4xx pages skip MakeCopy and use fixed not-found copy, with no structured data, social tags or
  // canonical.
  PageCopy c = error_page ? PageCopy{} : MakeCopy(site, owner);
  if (error_page) {
    c.title = absl::StrCat("Page not found | ", kSiteName);
    c.h1 = "We could not find that page";
    c.description = "";
    c.paragraphs = 1;
    c.related = 8;
    c.images = 1;
    c.og = false;
    c.twitter = false;
    c.canonical = false;
  }
  // A third per-owner stream, separate from MakeCopy's and OwnerTopic's, for the body text, prices
  // and alt texts. It is seeded from the owner, so duplicates render byte-identical bodies.
  Rng rng(kSeed ^ (static_cast<uint64_t>(owner) * 0x2545f4914f6cdd1dULL));
  const Topic topic = OwnerTopic(owner);
  // The owner's URL, so a duplicate's canonical, hreflang and dataLayer path point at its leader.
  const std::string& self_url = site.pages[static_cast<size_t>(owner)].url;

  // Size of the page: the owner's, so duplicates stay identical.
  Rng owner_size(kSeed ^ (static_cast<uint64_t>(owner) << 20));
  // Target size of 20 to 80 KB, fixed by the owner like the rest of the body.
  const size_t target = static_cast<size_t>(owner_size.Between(20, 80)) * 1024;

  absl::StrAppend(&h, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n",
                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  if (!c.title.empty()) absl::StrAppend(&h, "<title>", Escape(c.title), "</title>\n");
  if (!c.description.empty()) {
    absl::StrAppend(&h, "<meta name=\"description\" content=\"", Escape(c.description), "\">\n");
  }
  if (c.canonical) absl::StrAppend(&h, "<link rel=\"canonical\" href=\"", self_url, "\">\n");
  if (c.icon) {
    absl::StrAppend(&h, "<link rel=\"icon\" href=\"/favicon.ico\" sizes=\"any\">\n",
                    "<link rel=\"apple-touch-icon\" href=\"/apple-touch-icon.png\">\n");
  }
  if (c.og) {
    absl::StrAppend(&h, "<meta property=\"og:title\" content=\"", Escape(c.h1), "\">\n",
                    "<meta property=\"og:type\" content=\"website\">\n");
    if (!c.description.empty()) {
      absl::StrAppend(&h, "<meta property=\"og:description\" content=\"", Escape(c.description),
                      "\">\n");
    }
    if (c.og_image) {
      absl::StrAppend(&h, "<meta property=\"og:image\" content=\"https://cdn.example.com/og/",
                      owner, ".jpg\">\n");
    }
  }
  if (c.twitter) {
    absl::StrAppend(&h, "<meta name=\"twitter:card\" content=\"summary_large_image\">\n",
                    "<meta name=\"twitter:site\" content=\"@exampleoutdoor\">\n");
  }
  if (c.hreflang) {
    absl::StrAppend(&h, "<link rel=\"alternate\" hreflang=\"en\" href=\"", self_url, "\">\n",
                    "<link rel=\"alternate\" hreflang=\"de\" href=\"https://www.example.de",
                    Anchor(site, owner), "\">\n");
    if (c.hreflang_broken) {
      absl::StrAppend(&h, "<link rel=\"alternate\" hreflang=\"english\" href=\"/en-gb",
                      Anchor(site, owner), "\">\n");
    } else {
      absl::StrAppend(&h, "<link rel=\"alternate\" hreflang=\"x-default\" href=\"", self_url,
                      "\">\n");
    }
  }
  h += c.jsonld;
  // The inline style and script are filled in last, to reach the target size.
  const size_t style_at = h.size();
  h += "\n</head>\n<body class=\"page\">\n";

  // Header and navigation: the same on every page.
  absl::StrAppend(&h, "<header class=\"c-header\"><a class=\"c-header__logo\" href=\"/\">",
                  "<img src=\"/static/logo.svg\" alt=\"", kSiteName, "\" width=\"160\" height=\"40\"></a>",
                  "<form class=\"c-search\" action=\"/search\"><input name=\"q\" ",
                  "placeholder=\"Search gear\"></form>\n<nav class=\"c-nav\"><ul>\n");
  // Relies on category_pages[k] pairing with Categories()[k], as PlanSite creates them in that
  // order.
  for (size_t k = 0; k < site.category_pages.size(); ++k) {
    absl::StrAppend(&h, "<li class=\"c-nav__item\"><a href=\"", Anchor(site, site.category_pages[k]),
                    "\">", Capitalise(absl::StrReplaceAll(Categories()[k], {{"-", " "}})),
                    "</a></li>\n");
  }
  absl::StrAppend(&h, "</ul></nav></header>\n<main id=\"main\">\n");

  // Breadcrumbs.
  if (p.section != Section::kHome) {
    // The breadcrumb's middle link is a category chosen by owner index modulo the category count,
    // always labelled "Category".
    const int cat = site.category_pages[static_cast<size_t>(owner) % site.category_pages.size()];
    absl::StrAppend(&h, "<ol class=\"c-breadcrumb\"><li><a href=\"/\">Home</a></li><li><a href=\"",
                    Anchor(site, cat), "\">Category</a></li><li>", Escape(c.h1),
                    "</li></ol>\n");
  }

  absl::StrAppend(&h, "<article class=\"c-article\">\n");
  for (int k = 0; k < c.h1_count; ++k) {
    absl::StrAppend(&h, "<h1 class=\"c-article__title\">", Escape(c.h1), "</h1>\n");
  }
  if (error_page) {
    // Uses the page's own index; for error pages that is also the owner.
    absl::StrAppend(&h, "<p>The page ", Escape(Anchor(site, index)),
                    " has moved or no longer exists. Try the search above or browse our "
                    "categories.</p>\n");
  }
  if (p.section == Section::kProduct) {
    absl::StrAppend(&h, "<div class=\"c-price\"><span class=\"c-price__value\">EUR ",
                    rng.Between(9, 899), ".", rng.Between(10, 99),
                    "</span><button class=\"c-btn\" data-sku=\"SKU-", owner,
                    "\">Add to basket</button></div>\n");
  }
  if (p.section == Section::kBlog) {
    absl::StrAppend(&h, "<p class=\"c-meta\">By <a href=\"/blog/authors/alex-moor\">Alex Moor</a>",
                    " on <time datetime=\"2023-05-0", 1 + rng.Below(9), "\">May 2023</time></p>\n");
  }
  const std::vector<int>& assigned = site.pages[static_cast<size_t>(owner)].assigned_links;
  int images_left = c.images;
  int missing_alt = c.images_without_alt;
  // From k = 3, an h2 comes before every third paragraph.
  for (int k = 0; k < c.paragraphs; ++k) {
    if (k > 0 && k % 3 == 0) {
      absl::StrAppend(&h, "<h2>", Capitalise(Trimmed(Sentence(rng, 3, 7, &topic), 70)), "</h2>\n");
    }
    std::string para = Paragraph(rng, rng.Between(3, 7), &topic);
    // A few links inside the copy.
    if (k < static_cast<int>(assigned.size()) && k % 2 == 1) {
      const int target = assigned[static_cast<size_t>(k)];
      absl::StrAppend(&para, " See <a href=\"", Anchor(site, target), "\">",
                      rng.Chance(0.15) ? "click here" : Trimmed(Sentence(rng, 2, 5, &topic), 40), "</a>.");
    }
    absl::StrAppend(&h, "<p>", para, "</p>\n");
    // At most one image per paragraph. An image goes after even paragraphs, and after every
    // paragraph once the paragraphs remaining are no more than the images left. With 5 paragraphs
    // and 6 images, 5 are placed.
    if (images_left > 0 && (k % 2 == 0 || c.paragraphs - k <= images_left)) {
      --images_left;
      absl::StrAppend(&h, "<figure><img src=\"https://cdn.example.com/img/", owner, "-", k,
                      ".jpg\" loading=\"lazy\" width=\"800\" height=\"600\"");
      // The first images_without_alt images placed are the ones without alt.
      if (missing_alt > 0) {
        --missing_alt;
      } else {
        absl::StrAppend(&h, " alt=\"", Escape(Trimmed(Sentence(rng, 3, 8, &topic), 60)), "\"");
      }
      absl::StrAppend(&h, "></figure>\n");
    }
  }
  if (p.section == Section::kProduct) {
    absl::StrAppend(&h, "<table class=\"c-specs\"><tbody>\n");
    for (int k = 0; k < 8; ++k) {
      // Indices 40 to 139 skip the most common function words.
      absl::StrAppend(&h, "<tr><th>", Capitalise(Words()[static_cast<size_t>(40 + rng.Below(100))]),
                      "</th><td>", rng.Between(1, 2000), " ", rng.Chance(0.5) ? "g" : "mm",
                      "</td></tr>\n");
    }
    // Each product page carries one external link.
    absl::StrAppend(&h, "</tbody></table>\n<p>Shop more <a href=\"https://www.", 
                    rng.Chance(0.5) ? "rei.com" : "amazon.com", "/brands\">from other retailers</a>.</p>\n");
  }
  absl::StrAppend(&h, "</article>\n");

  // Related pages: the owner's assigned targets first, then random pages.
  absl::StrAppend(&h, "<section class=\"c-related\"><h2>You may also like</h2><ul>\n");
  const int total = static_cast<int>(site.pages.size());
  int shown = 0;
  for (size_t k = 0; k < assigned.size(); ++k) {
    // The same condition as the in-copy links, so targets already linked in a paragraph are not
    // repeated.
    if (k < static_cast<size_t>(c.paragraphs) && k % 2 == 1) continue;  // linked in the copy
    const int target = assigned[k];
    absl::StrAppend(&h, "<li class=\"c-card\"><a href=\"", Anchor(site, target), "\">",
                    Escape(Trimmed(Sentence(rng, 2, 6), 50)), "</a></li>\n");
    ++shown;
  }
  // Random fill runs until related cards are shown or 4 × related tries are spent. If the assigned
  // cards already reach the count, no random cards are added.
  for (int tries = 0; shown < c.related && tries < 4 * c.related; ++tries) {
    const int target = 1 + rng.Below(total - 1);
    const PagePlan& tp = site.pages[static_cast<size_t>(target)];
    // Skipping orphans keeps them reachable only from the sitemap; skipping duplicates leaves
    // their only inbound links as assigned ones.
    if (tp.orphan || tp.content_owner != target) continue;
    absl::StrAppend(&h, "<li class=\"c-card\"><a href=\"", Anchor(site, target), "\">",
                    Escape(Trimmed(Sentence(rng, 2, 6), 50)), "</a></li>\n");
    ++shown;
  }
  absl::StrAppend(&h, "</ul></section>\n</main>\n");

  // Footer: help pages, social and legal links.
  absl::StrAppend(&h, "<footer class=\"c-footer\"><ul>\n");
  for (int target : site.help_pages) {
    absl::StrAppend(&h, "<li><a href=\"", Anchor(site, target), "\">Help topic</a></li>\n");
  }
  absl::StrAppend(&h,
                  "<li><a href=\"https://www.instagram.com/exampleoutdoor\">Instagram</a></li>\n"
                  "<li><a href=\"https://www.youtube.com/@exampleoutdoor\">YouTube</a></li>\n"
                  "<li><a href=\"mailto:help@example.com\">Contact</a></li>\n"
                  "</ul><p>&copy; 2024 ", kSiteName, ". All prices include VAT.</p></footer>\n",
                  "<script>window.dataLayer=window.dataLayer||[];dataLayer.push({page:'",
                  Anchor(site, owner), "'});</script>\n</body>\n</html>\n");

  // Inline style and script up to the target size.
  const size_t body_size = h.size();
  // 64 bytes are set aside for the wrapping tags. If the body already exceeds the target, room is
  // 0 and empty style and script elements are still inserted. For example, a 40,960-byte target
  // with a 25,000-byte body gives room 15,896, CSS 10,597 and JS 5,299 bytes.
  const size_t room = target > body_size + 64 ? target - body_size - 64 : 0;
  const size_t css = std::min(SiteCSS().size(), room * 2 / 3);
  const size_t js = std::min(SiteScript().size(), room - css);
  std::string assets = absl::StrCat("<style>", SiteCSS().substr(0, css),
                                    "</style>\n<script>",
                                    SiteScript().substr(0, js), "</script>");
  h.insert(style_at, assets);
  return out;
}

// ---------------------------------------------------------------------------
// Building and writing.

struct BuiltPage {
  model::Result result;
  model::PageLinks links;
  std::string url;
  // Non-OK when the analysis builder rejected the page; Generate stops the run on it when writing.
  absl::Status status;
};

// Runs on worker threads and only reads the finished plan and the shared static assets. A failed
// build returns with an empty result and links, and only the status and URL set.
BuiltPage BuildPage(const Site& site, int index) {
  const PagePlan& p = site.pages[static_cast<size_t>(index)];
  Rendered rendered = Render(site, index);
  analysis::PageInput in;
  in.html = rendered.html;
  in.page_url = p.url;
  in.site_domain = std::string(kSiteDomain);
  in.status_code = p.status;
  in.redirect_count = p.redirect_count;
  in.redirect_chain = p.redirect_chain;
  in.response_time_ms = p.response_ms;
  in.content_encoding = p.content_encoding;
  in.x_robots_tag = p.x_robots_tag;
  in.security_headers = rendered.headers;
  in.jsonld_mode = "google";
  BuiltPage out;
  out.url = p.url;
  absl::StatusOr<analysis::BuiltPage> built = analysis::BuildResultFromHTML(std::move(in));
  if (!built.ok()) {
    out.status = built.status();
    return out;
  }
  out.result = std::move(built->result);
  // Links come from the result's own HTML and URL, not from the rendered input.
  out.links = analysis::ExtractPageLinks(out.result.html, out.result.url, kSiteURL);
  return out;
}

// The rows UpsertPageLinks writes for one page (see storage/page_links.h),
// inside the caller's batch transaction: one transaction per page would
// make generation several times slower. The file is new, so there are no
// old rows of the page to delete first.
absl::Status WriteLinks(storage::Connection& conn, int64_t property_id, const std::string& from_url,
                        const model::PageLinks& links) {
  // The statement is cached on the connection and reused for every page and batch, so it is reset
  // before each bind. INSERT OR IGNORE skips rows a table constraint rejects instead of failing
  // the batch.
  ASSIGN_OR_RETURN(storage::Statement * link,
                   conn.Cached("INSERT OR IGNORE INTO page_links(property_id, from_url, to_url) "
                               "VALUES (?, ?, ?)"));
  for (const std::string& target : links.targets) {
    RETURN_IF_ERROR(link->Reset());
    RETURN_IF_ERROR(link->BindAll(property_id, from_url, target));
    RETURN_IF_ERROR(link->Exec());
  }
  ASSIGN_OR_RETURN(storage::Statement * anchor,
                   conn.Cached("INSERT OR IGNORE INTO page_link_anchors (property_id, from_url, "
                               "to_url, anchor_text) VALUES (?, ?, ?, ?)"));
  for (const model::InternalLink& l : links.anchors) {
    RETURN_IF_ERROR(anchor->Reset());
    RETURN_IF_ERROR(anchor->BindAll(property_id, from_url, l.ToURL, l.AnchorText));
    RETURN_IF_ERROR(anchor->Exec());
  }
  return absl::OkStatus();
}

// Search Console and GA4 figures for part of the pages, as the analytics
// cache holds them after a refresh.
absl::Status WriteAnalytics(const ContextPtr& ctx, storage::Database* db,
                            const storage::Queries& q, const Site& site, int64_t property_id) {
  // All analytics rows go in one immediate transaction after the pages, using their own seed, so
  // the figures do not depend on the thread count.
  ASSIGN_OR_RETURN(storage::Transaction tx,
                   storage::Transaction::Begin(db, storage::Transaction::Mode::kImmediate, ctx));
  std::unique_ptr<storage::Queries> txq = q.WithTx(&tx);
  Rng rng(kSeed ^ 0xa11a);
  for (size_t i = 0; i < site.pages.size(); ++i) {
    const PagePlan& p = site.pages[i];
    // Every 200 page is a candidate, duplicates included.
    if (p.status != 200) continue;
    // GSC reports the URL as Google indexed it, sometimes with a slash.
    std::string url = p.url;
    // One in ten Search Console rows gets an added trailing slash, so joins with stored URLs must
    // tolerate the difference; GA4 rows keep the exact URL.
    if (rng.Chance(0.1) && url.back() != '/') url += '/';
    if (rng.Chance(0.45)) {
      storage::UpsertAnalyticsCacheParams gsc;
      gsc.property_id = property_id;
      gsc.url = url;
      gsc.source = "gsc";
      gsc.clicks = static_cast<int64_t>(2000 * std::pow(rng.Unit(), 5));
      // Clicks are 2000·u⁵: u = 0.5 gives 62. Impressions are 8 to 60 times clicks plus up to 49,
      // so they never fall below clicks.
      gsc.impressions = *gsc.clicks * rng.Between(8, 60) + rng.Below(50);
      RETURN_IF_ERROR(txq->UpsertAnalyticsCache(ctx, gsc));
    }
    if (rng.Chance(0.35)) {
      storage::UpsertAnalyticsCacheParams ga;
      ga.property_id = property_id;
      ga.url = p.url;
      ga.source = "ga4";
      ga.sessions = static_cast<int64_t>(3000 * std::pow(rng.Unit(), 5));
      // Page views are never fewer than sessions.
      ga.page_views = *ga.sessions + rng.Below(200);
      ga.bounce_rate = rng.Unit();
      ga.avg_session_duration = 5 + 300 * rng.Unit();
      RETURN_IF_ERROR(txq->UpsertAnalyticsCache(ctx, ga));
    }
  }
  return tx.Commit();
}

// Opens the database, creates the property, plans the site and then, one batch at a time, builds
// pages in parallel and writes them in index order. It finishes with the analytics rows, a WAL
// checkpoint and the closes.
absl::Status Generate(const std::string& path, int total, int threads) {
  const ContextPtr ctx = Context::Background();
  const auto started = std::chrono::steady_clock::now();
  ASSIGN_OR_RETURN(std::unique_ptr<storage::Database> db, storage::Open(path));
  ASSIGN_OR_RETURN(std::unique_ptr<storage::Queries> q, storage::Queries::Prepare(ctx, db.get()));
  storage::CreatePropertyParams prop;
  prop.url = std::string(kSiteURL);
  prop.uuid = URLUUID(prop.url);
  prop.name = std::string(kSiteName);
  prop.icon = "Globe";
  ASSIGN_OR_RETURN(storage::Property property, q->CreateProperty(ctx, prop));

  const Site site = PlanSite(total);
  int64_t html_bytes = 0;
  double build_s = 0, write_s = 0;
  std::vector<BuiltPage> batch;
  // Writing happens in index order after each parallel build, so the stored rows do not depend on
  // how many threads built them.
  for (int first = 0; first < total; first += kBatchPages) {
    const int count = std::min(kBatchPages, total - first);
    batch.clear();
    batch.resize(static_cast<size_t>(count));
    std::atomic<int> next{0};
    auto work = [&] {
      // The shared counter hands each index to exactly one worker. Each worker writes only its own
      // slot, and the joins below finish before the slots are read.
      for (int k; (k = next.fetch_add(1)) < count;) {
        batch[static_cast<size_t>(k)] = BuildPage(site, first + k);
      }
    };
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    // The calling thread is itself a worker, so threads = 1 starts no extra thread.
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    const auto t1 = std::chrono::steady_clock::now();
    build_s += std::chrono::duration<double>(t1 - t0).count();

    {
      ASSIGN_OR_RETURN(storage::Transaction tx, storage::Transaction::Begin(
                                                    db.get(), storage::Transaction::Mode::kImmediate, ctx));
      std::unique_ptr<storage::Queries> txq = q->WithTx(&tx);
      for (BuiltPage& page : batch) {
        // The first failed build ends the run, returning before Commit with the page URL in the
        // message.
        if (!page.status.ok()) {
          return absl::Status(page.status.code(),
                              absl::StrCat("build ", page.url, ": ", page.status.message()));
        }
        html_bytes += static_cast<int64_t>(page.result.html.size());
        const storage::ScrapeResult params =
            storage::ResultToUpsertParams(property.id, page.result);
        RETURN_IF_ERROR(storage::UpsertWithRetry(ctx, *txq, params));
        RETURN_IF_ERROR(WriteLinks(tx.conn(), property.id, page.result.url, page.links));
      }
      RETURN_IF_ERROR(tx.Commit());
    }
    write_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    // Progress is printed after every 20th batch and after the last.
    if ((first / kBatchPages) % 20 == 19 || first + count == total) {
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::fprintf(stderr, "%d/%d pages, %.0f s (build %.0f s, write %.0f s)\n", first + count,
                   total, secs, build_s, write_s);
    }
  }
  RETURN_IF_ERROR(WriteAnalytics(ctx, db.get(), *q, site, property.id));
  // TRUNCATE copies the write-ahead log into the main file and empties the log, so the database
  // file stands on its own afterwards.
  RETURN_IF_ERROR(db->Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  // The prepared queries are closed before the database they were prepared on.
  RETURN_IF_ERROR(q->Close());
  RETURN_IF_ERROR(db->Close());
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr, "property %lld: %d pages, %.1f MB of HTML, %.0f s\n",
               static_cast<long long>(property.id), total, html_bytes / 1048576.0, secs);
  return absl::OkStatus();
}

}  // namespace
}  // namespace orbisk::bench

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: gen_property <database file> [pages=50000] [threads=2]\n");
    return 1;
  }
  int pages = 50000;
  int threads = 2;
  // At least 20 pages, enough for the home page, all twelve category pages and some generated
  // pages.
  if (argc >= 3 && (!absl::SimpleAtoi(argv[2], &pages) || pages < 20 || pages > 10000000)) {
    std::fprintf(stderr, "gen_property: page count must be a number from 20 to 10000000\n");
    return 1;
  }
  if (argc >= 4 && (!absl::SimpleAtoi(argv[3], &threads) || threads < 1 || threads > 64)) {
    std::fprintf(stderr, "gen_property: thread count must be a number from 1 to 64\n");
    return 1;
  }
  // An existing file is refused; WriteLinks and the plan both assume an empty database with no
  // earlier rows for the property.
  if (std::filesystem::exists(argv[1])) {
    std::fprintf(stderr, "gen_property: %s already exists; give a new file\n", argv[1]);
    return 1;
  }
  absl::Status status = orbisk::bench::Generate(argv[1], pages, threads);
  if (!status.ok()) {
    std::fprintf(stderr, "gen_property: %s\n", std::string(status.message()).c_str());
    return 1;
  }
  return 0;
}
