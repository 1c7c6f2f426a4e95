/*
 * Tests ExtractEntities through two helpers that turn its result into a comparable Lists value.
 * FromJSONLD parses a JSON text and gives no document, so only JSON-LD is read; FromHTML parses a
 * page and passes a null JSON value, so only microdata is read. Both use the decoded built-in
 * vocabulary, which is built once and shared by every test unless a test passes null. The cases
 * cover subclass matching, which properties name entities, the forms a name takes, de-duplication,
 * and the depth and count limits.
 */
#include "analysis/entities.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "analysis/builtin_vocabulary.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orbisk::analysis {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The vocabulary the program carries (a real schema.org release).
const Vocabulary* RealVocabulary() {
  // Decoded on first use, then released from its owner so the pointer stays valid for the rest of
  // the test run.
  static const Vocabulary* v = [] {
    auto decoded = DecodeVocabulary(BuiltinVocabulary());
    EXPECT_TRUE(decoded.ok()) << decoded.status();
    return decoded->release();
  }();
  return v;
}

// The four lists in a plain struct with a defaulted ==, so one EXPECT_EQ checks all four and their
// order at once.
struct Lists {
  std::vector<std::string> people, places, organizations, events;
  bool operator==(const Lists&) const = default;
};

// Lets gtest show the four lists in a failure message.
void PrintTo(const Lists& l, std::ostream* os) {
  *os << ::testing::PrintToString(l.people) << ::testing::PrintToString(l.places)
      << ::testing::PrintToString(l.organizations) << ::testing::PrintToString(l.events);
}

// A nullopt result maps to an all-empty Lists, so a case expecting {} also covers "the page names
// no entity".
Lists FromJSONLD(const std::string& blocks, const Vocabulary* v = RealVocabulary()) {
  std::optional<model::ExtractedEntities> e =
      ExtractEntities(nlohmann::json::parse(blocks), nullptr, "", v);
  if (!e) return {};
  return {e->people, e->places, e->organizations, e->events};
}

// A null JSON value is not structured, so ExtractEntities skips JSON-LD and reads only the
// microdata of the parsed tree.
Lists FromHTML(const std::string& html) {
  absl::StatusOr<html::Document> doc = html::Document::Parse(html);
  EXPECT_TRUE(doc.ok());
  std::optional<model::ExtractedEntities> e =
      ExtractEntities(nullptr, &*doc, html, RealVocabulary());
  if (!e) return {};
  return {e->people, e->places, e->organizations, e->events};
}

TEST(EntitiesTest, JSONLDItemsAndTheirNamedProperties) {
  struct Case {
    std::string blocks;
    Lists want;
  };
  const std::vector<Case> cases = {
      // A post: its author and publisher; the post itself is no entity.
      {R"([{"@type":"BlogPosting","headline":"h","author":{"@type":"Person","name":" Ingrid  Solberg "},
            "publisher":{"@type":"Organization","name":"Northwind"}}])",
       {{"Ingrid Solberg"}, {}, {"Northwind"}, {}}},
      // Subclasses in the vocabulary: a corporation, a music event at a
      // city, performed by a band (an organisation) and a person.
      {R"([{"@type":"MusicEvent","name":"Aurora Night","location":{"@type":"City","name":"Tromsø"},
            "performer":[{"@type":"MusicGroup","name":"The Fjords"},{"@type":"Person","name":"Ada"}]},
           {"@type":"Corporation","name":"Acme"}])",
       {{"Ada"}, {"Tromsø"}, {"The Fjords", "Acme"}, {"Aurora Night"}}},
      // A LocalBusiness is an organisation as well as a place.
      {R"({"@type":"Restaurant","name":"Fiskebar"})", {{}, {}, {"Fiskebar"}, {}}},
      // @graph members are top-level; about and mentions at any depth.
      {R"({"@graph":[{"@type":"WebPage","mainEntity":{"@type":"Article",
            "about":{"@type":"Place","name":"Lofoten"},
            "mentions":[{"@type":"Person","name":"Nansen"},{"@type":"Event","name":"Race"}]}},
           {"@type":"Person","name":"Amundsen"}]})",
       {{"Nansen", "Amundsen"}, {"Lofoten"}, {}, {"Race"}}},
      // Other properties do not name entities; brands are no organisations.
      {R"({"@type":"Product","name":"Boot","brand":{"@type":"Brand","name":"Northwind"},
           "manufacturer":{"@type":"Organization","name":"Maker"}})",
       {}},
      // Names: a list, a value object, blanks and repeats in any case.
      {R"([{"@type":"Person","name":["","Kari"]},{"@type":"Person","name":{"@value":"Ola"}},
           {"@type":"Person","name":"KARI"},{"@type":"Person","name":"  "},
           {"@type":"Person"},{"@type":"https://schema.org/Person","name":"Liv"},
           {"@type":["Thing","Person"],"name":"Per"},{"@type":"Person","name":7}])",
       {{"Kari", "Ola", "Liv", "Per"}, {}, {}, {}}},
      {R"([1, "text", null, [], {"@type":"Persona","name":"x"}])", {}},
  };
  // Streaming the blocks identifies the failing case.
  for (const Case& c : cases) EXPECT_EQ(FromJSONLD(c.blocks), c.want) << c.blocks;
}

// With no vocabulary, ClassifyOne compares each type to the four root names only, so Corporation
// counts as nothing.
TEST(EntitiesTest, WithoutHierarchyOnlyTheFourTypesCount) {
  EXPECT_EQ(FromJSONLD(R"([{"@type":"Person","name":"A"},{"@type":"Corporation","name":"B"}])",
                       nullptr),
            (Lists{{"A"}, {}, {}, {}}));
}

TEST(EntitiesTest, HostileJSONLD) {
  // Deep nesting through entity properties, and through others.
  std::string deep;
  // Each of the 5000 levels is a Person named P held by author; the iterative walk drops entries
  // deeper than kMaxDepth, and the repeated name is kept once.
  for (int i = 0; i < 5000; ++i) deep += R"({"@type":"Person","name":"P","author":)";
  deep += "1";
  for (int i = 0; i < 5000; ++i) deep += "}";
  EXPECT_EQ(FromJSONLD(deep), (Lists{{"P"}, {}, {}, {}}));
  // 100,000 items: the lists stop at their cap.
  std::string many = "[";
  // Distinct names, so only the cap stops the list: the first kMaxEntityNames in document order
  // are kept, starting at Org 0.
  for (int i = 0; i < 100000; ++i) {
    absl::StrAppend(&many, i ? "," : "", R"({"@type":"Organization","name":"Org )", i, "\"}");
  }
  many += "]";
  const Lists l = FromJSONLD(many);
  ASSERT_EQ(l.organizations.size(), kMaxEntityNames);
  EXPECT_EQ(l.organizations.front(), "Org 0");
}

TEST(EntitiesTest, Microdata) {
  const std::string html = R"(<html><body>
    <article itemscope itemtype="https://schema.org/BlogPosting">
      <h1 itemprop="headline">Trip</h1>
      <span itemprop="author" itemscope itemtype="http://schema.org/Person">
        <span itemprop="name">Ingrid
          Solberg</span>
        <span itemprop="worksFor" itemscope itemtype="https://schema.org/Organization">
          <span itemprop="name">Hidden Employer</span></span>
      </span>
      <div itemprop="brand" itemscope itemtype="https://schema.org/Organization">
        <span itemprop="name">Not named</span></div>
    </article>
    <div itemscope itemtype="https://schema.org/LocalBusiness https://schema.org/Thing">
      <meta itemprop="name" content="Fiskebar"></div>
    <div itemscope itemtype="https://schema.org/City"><b itemprop="alternateName name">Bodø</b></div>
    <div itemscope itemtype="https://example.org/Person"><span itemprop="name">Other vocab</span></div>
    <div itemscope><span itemprop="name">No type</span></div>
  </body></html>)";
  // The worksFor and brand items are skipped because those properties name no entity.
  // LocalBusiness is classified by its first type token, the City's name comes from a multi-token
  // itemprop, the untyped item is skipped, and the author's name has its line break collapsed.
  EXPECT_EQ(FromHTML(html), (Lists{{"Ingrid Solberg"}, {"Bodø"}, {"Fiskebar"}, {}}));
  // No itemscope in the source, so MayHaveMicrodata skips the walk and the result is nullopt.
  EXPECT_EQ(FromHTML("<p>No items at all</p>"), Lists{});
  EXPECT_FALSE(MayHaveMicrodata("<p>plain</p>"));
}

}  // namespace
}  // namespace orbisk::analysis
