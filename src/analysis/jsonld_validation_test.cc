/*
 * Exercises the JSON-LD validator against table-driven JSON documents and checks the exact
 * findings it returns. FullVocabulary and FallbackVocabulary decode the shared schema.org files
 * once per binary and hand out references that every test reuses, while nullptr selects the basic
 * checks alone. Most cases go through RunCases, which parses each document and runs
 * ValidateWithVocabulary twice, once in strict mode and once in google mode. It compares the
 * findings as unordered sets built with the Error and Warning helpers. The remaining tests pin
 * down what a table cannot: the position of the fallback warning, mode-string parsing, the
 * nesting-depth cut-off, and inputs deep or large enough to defeat recursive code.
 */
#include "analysis/jsonld_validation.h"

#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "analysis/jsonld_registry.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/result.h"
#include "nlohmann/json.hpp"

namespace orbisk::model {
// gtest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of
// SchemaError; without it a failing match would print the object as raw bytes. The printed order
// is type, field, severity, message, which differs from the order in which Error and Warning below
// initialise the aggregate.
inline void PrintTo(const SchemaError& e, std::ostream* os) {
  *os << "{" << e.type << " | " << e.field << " | " << e.severity << " | " << e.message << "}";
}
}  // namespace orbisk::model

namespace orbisk::analysis {
namespace {

using json = nlohmann::json;
using model::SchemaError;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// Reads a file from the schemaorg folder under the directory named by ORBISK_TESTDATA. Binary mode
// passes the bytes to the decoder unchanged. Streaming rdbuf() copies the whole file in one step.
// If the file cannot be opened, nothing is copied and an empty string comes back instead of an
// exception, which leaves the failure to the caller's decode step.
std::string ReadSharedFile(const std::string& name) {
  std::ifstream in(std::string(ORBISK_TESTDATA) + "/schemaorg/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The real vocabulary (release 30.0) and its context-document fallback,
// decoded once for the whole binary.
const Vocabulary& FullVocabulary() {
  // The function-local static is initialised once, on first use, even when tests run on several
  // threads. The heap object is never freed, so the returned reference stays valid for the whole
  // run. A decode failure is recorded as a non-fatal failure of whichever test asked first. An
  // empty Vocabulary is then returned, so later tests still get an object and fail on their own
  // expectations rather than crash.
  static const Vocabulary* vocabulary = [] {
    auto decoded = DecodeVocabulary(ReadSharedFile("schemaorg-all-https.jsonld"));
    if (!decoded.ok()) {
      ADD_FAILURE() << decoded.status();
      return new Vocabulary({}, {}, false);
    }
    // release() gives up ownership and yields a raw Vocabulary pointer, the same type the failure
    // branch returns, so the lambda has a single return type.
    return decoded->release();
  }();
  return *vocabulary;
}

// Follows the same pattern as FullVocabulary but decodes the JSON-LD context document through
// DecodeContextVocabulary; its failure branch passes true rather than false as the last
// constructor argument.
const Vocabulary& FallbackVocabulary() {
  static const Vocabulary* vocabulary = [] {
    auto decoded = DecodeContextVocabulary(ReadSharedFile("jsonldcontext.json"));
    if (!decoded.ok()) {
      ADD_FAILURE() << decoded.status();
      return new Vocabulary({}, {}, true);
    }
    return decoded->release();
  }();
  return *vocabulary;
}

// Errors carry an empty severity string; the arguments fill type, field, message and severity in
// that order, matching the aggregate layout.
SchemaError Error(std::string type, std::string field, std::string message) {
  return SchemaError{std::move(type), std::move(field), std::move(message), ""};
}
// A warning differs from an error only by the severity string "warning".
SchemaError Warning(std::string type, std::string field, std::string message) {
  return SchemaError{std::move(type), std::move(field), std::move(message), "warning"};
}

// One table row. google is optional so that an omitted value reuses strict. A row that expects no
// findings in google mode must spell this out as std::vector<SchemaError>{}, because a bare {}
// would leave the optional empty and fall back to the strict list.
struct Case {
  std::string name;
  std::string document;  // the data handed to Validate, as JSON text
  // Findings expected in strict mode, compared without regard to order.
  std::vector<SchemaError> strict;
  // Findings in google mode; same as strict unless set.
  std::optional<std::vector<SchemaError>> google = std::nullopt;
};

// Each case is parsed once and validated in both modes against the same vocabulary. The braced
// {"strict"} and {"google"} initialise ValidateOptions::mode and keep the default vocabulary
// source; any mode other than google is strict, so "strict" here simply reads well.
void RunCases(const std::vector<Case>& cases, const Vocabulary* vocabulary) {
  for (const Case& c : cases) {
    // Tags every failure in this iteration with the case name; otherwise nothing would show which
    // row of the table failed.
    SCOPED_TRACE(c.name);
    // json::parse throws on malformed text, so a typo in one row's document ends the whole test
    // instead of failing a single case.
    const json data = json::parse(c.document);
    EXPECT_THAT(ValidateWithVocabulary(vocabulary, data, {"strict"}),
                UnorderedElementsAreArray(c.strict))
        << "strict: " << c.document;
    // value_or falls back to strict when google is unset, so rows without a google list are
    // checked identically in both modes.
    EXPECT_THAT(ValidateWithVocabulary(vocabulary, data, {"google"}),
                UnorderedElementsAreArray(c.google.value_or(c.strict)))
        << "google: " << c.document;
  }
}

// Documents as sites publish them, on the full vocabulary.
TEST(ValidateTest, RealWorldDocuments) {
  // Rows modelled on published markup. Two show the google-mode relaxations. A BreadcrumbList
  // whose last element lacks 'item' is an error only in strict mode, while a middle element
  // lacking it stays an error in both modes. 'query-input' on a SearchAction is unknown only in
  // strict mode. The item label in messages picks up name, @id or url, as in "Item 0 (name:
  // Anvil)"; an Organization with name "" shows as "(name: )".
  const std::vector<Case> cases = {
      {"article with an author list and a publisher",
       R"([{
         "@context": "https://schema.org",
         "@type": "NewsArticle",
         "headline": "How we cut our build times in half",
         "image": ["https://example.com/photos/1x1/photo.jpg",
                   "https://example.com/photos/16x9/photo.jpg"],
         "datePublished": "2024-02-05T08:00:00+08:00",
         "dateModified": "2024-02-05T09:20:00+08:00",
         "author": [
           {"@type": "Person", "name": "Jane Doe", "url": "https://example.com/profile/jane"},
           {"@type": "Person", "name": "John Doe", "url": "https://example.com/profile/john"}
         ],
         "publisher": {
           "@type": "Organization", "name": "Example Blog",
           "logo": {"@type": "ImageObject", "url": "https://example.com/logo.png"}
         },
         "mainEntityOfPage": {"@type": "WebPage", "@id": "https://example.com/blog/build-times"}
       }])",
       {}},
      {"product with offers, aggregateRating and a review",
       R"([{
         "@context": "https://schema.org/",
         "@type": "Product",
         "name": "Executive Anvil",
         "image": ["https://example.com/photos/1x1/anvil.jpg"],
         "description": "Sleeker than ACME's Classic Anvil.",
         "sku": "0446310786",
         "mpn": "925872",
         "brand": {"@type": "Brand", "name": "ACME"},
         "review": {
           "@type": "Review",
           "reviewRating": {"@type": "Rating", "ratingValue": 4, "bestRating": 5},
           "author": {"@type": "Person", "name": "Fred Benson"}
         },
         "aggregateRating": {"@type": "AggregateRating", "ratingValue": 4.4, "reviewCount": 89},
         "offers": {
           "@type": "Offer",
           "url": "https://example.com/anvil",
           "priceCurrency": "USD",
           "price": 119.99,
           "priceValidUntil": "2025-11-20",
           "itemCondition": "https://schema.org/UsedCondition",
           "availability": "https://schema.org/InStock"
         }
       }])",
       {}},
      {"product without image and with untyped offers",
       R"({"@context": "https://schema.org", "@type": "Product", "name": "Anvil",
           "offers": {"price": "10.00", "priceCurrency": "EUR"}})",
       {Warning("Product", "image",
                "Item 0 (name: Anvil): Product should have 'image' for Google Product rich "
                "results"),
        Warning("Unknown", "offers",
                "Item 0 (name: Anvil): The property 'offers' contains an object that requires a "
                "@type property (e.g. ImageObject, Person, Organization).")}},
      {"product without name and offers",
       R"({"@context": "https://schema.org", "@type": "Product", "image": "/anvil.jpg"})",
       {Error("Product", "name",
              "Item 0: Product schema should have 'name' property (required for Google Product "
              "rich results)"),
        Warning("Product", "offers",
                "Item 0: Product should have 'offers' or 'aggregateOffer' for Google Product "
                "rich results")}},
      {"breadcrumb list whose last element has no item",
       R"({"@context": "https://schema.org", "@type": "BreadcrumbList", "itemListElement": [
           {"@type": "ListItem", "position": 1, "name": "Books",
            "item": "https://example.com/books"},
           {"@type": "ListItem", "position": 2, "name": "Science Fiction",
            "item": "https://example.com/books/sciencefiction"},
           {"@type": "ListItem", "position": 3, "name": "Award Winners"}]})",
       {Error("BreadcrumbList", "itemListElement[2].item",
              "Item 0: BreadcrumbList item 2 missing 'item' property")},
       std::vector<SchemaError>{}},
      {"breadcrumb list whose middle element has no item",
       R"({"@context": "https://schema.org", "@type": "BreadcrumbList", "itemListElement": [
           {"@type": "ListItem", "position": 1, "name": "Books"},
           {"@type": "ListItem", "position": 2, "name": "Novels", "item": "/books/novels"}]})",
       {Error("BreadcrumbList", "itemListElement[0].item",
              "Item 0: BreadcrumbList item 0 missing 'item' property")}},
      {"breadcrumb list with a non-list itemListElement",
       R"({"@context": "https://schema.org", "@type": "BreadcrumbList",
           "itemListElement": {"@type": "ListItem", "position": 1, "item": "/"}})",
       {Error("BreadcrumbList", "itemListElement",
              "Item 0: 'itemListElement' must be an array")}},
      {"FAQ page",
       R"({"@context": "https://schema.org", "@type": "FAQPage", "mainEntity": [
           {"@type": "Question", "name": "How do I find an apprenticeship?",
            "acceptedAnswer": {"@type": "Answer", "text": "<p>Use our search.</p>"}},
           {"@type": "Question", "name": "Whom do I contact?",
            "acceptedAnswer": {"@type": "Answer", "text": "The apprenticeship office."}}]})",
       {}},
      {"FAQ page with broken questions",
       R"({"@context": "https://schema.org", "@type": "FAQPage", "mainEntity": [
           "What is this?",
           {"@type": "Question"},
           {"@type": "Question", "name": "Why?", "acceptedAnswer": {"@type": "Answer"}},
           {"@type": "Question", "name": "Two answers?", "acceptedAnswer": [{"text": "a"}]}]})",
       {Error("FAQPage", "mainEntity[0]",
              "Item 0: FAQPage mainEntity[0] must be an object (Question with acceptedAnswer)"),
        Error("FAQPage", "mainEntity[1].name",
              "Item 0: FAQPage item 1 should have 'name' (question text)"),
        Error("FAQPage", "mainEntity[1].acceptedAnswer",
              "Item 0: FAQPage item 1 must have 'acceptedAnswer' (Answer with 'text')"),
        Error("FAQPage", "mainEntity[2].acceptedAnswer.text",
              "Item 0: FAQPage item 2 acceptedAnswer should have 'text'"),
        Warning("Unknown", "acceptedAnswer[0]",
                "Item 0.mainEntity[3]: The property 'acceptedAnswer[0]' contains an object "
                "that requires a @type property (e.g. ImageObject, Person, Organization).")}},
      {"FAQ page without a mainEntity list",
       R"([{"@context": "https://schema.org", "@type": "FAQPage"},
           {"@context": "https://schema.org", "@type": "FAQPage",
            "mainEntity": {"@type": "Question", "name": "Q"}}])",
       {Error("FAQPage", "mainEntity",
              "Item 0: FAQPage must have a 'mainEntity' array of Question/Answer objects"),
        Error("FAQPage", "mainEntity", "Item 1: FAQPage 'mainEntity' must be an array")}},
      {"@graph of Organization, WebSite with a SearchAction, and WebPage",
       R"({"@context": "https://schema.org", "@graph": [
         {"@type": "Organization", "@id": "https://example.com/#organization",
          "name": "Example Inc.", "url": "https://example.com/",
          "sameAs": ["https://twitter.com/example",
                     "https://www.linkedin.com/company/example"],
          "logo": {"@type": "ImageObject", "@id": "https://example.com/#logo",
                   "url": "https://example.com/logo.png",
                   "contentUrl": "https://example.com/logo.png",
                   "width": 512, "height": 512, "caption": "Example Inc."}},
         {"@type": "WebSite", "@id": "https://example.com/#website",
          "url": "https://example.com/", "name": "Example",
          "publisher": {"@id": "https://example.com/#organization"},
          "potentialAction": {"@type": "SearchAction",
            "target": {"@type": "EntryPoint",
                       "urlTemplate": "https://example.com/?s={search_term_string}"},
            "query-input": "required name=search_term_string"},
          "inLanguage": "en-US"},
         {"@type": "WebPage", "@id": "https://example.com/", "url": "https://example.com/",
          "name": "Example - Home", "isPartOf": {"@id": "https://example.com/#website"},
          "about": {"@id": "https://example.com/#organization"},
          "datePublished": "2023-01-10T12:00:00+00:00", "inLanguage": "en-US"}]})",
       {Error("SearchAction", "query-input",
              "Item 0.graph[1] (@id: https://example.com/#website).potentialAction: The "
              "property 'query-input' is not recognised by the schema (e.g. schema.org) for an "
              "object of type SearchAction.")},
       std::vector<SchemaError>{}},
      {"organization and local business without names",
       R"([{"@context": "https://schema.org", "@type": "Organization", "url": "https://a.example"},
           {"@context": "https://schema.org", "@type": "Organization", "name": ""},
           {"@context": "https://schema.org", "@type": "LocalBusiness", "telephone": "+1 555"},
           {"@context": "https://schema.org", "@type": "Person", "jobTitle": "Editor"}])",
       {Warning("Organization", "name",
                "Item 0 (url: https://a.example): Organization schema should have 'name' "
                "property"),
        Error("Organization", "name",
              "Item 1 (name: ): Organization 'name' must be a non-empty string"),
        Warning("LocalBusiness", "name",
                "Item 2: LocalBusiness schema should have 'name' property"),
        Warning("Person", "name", "Item 3: Person schema should have 'name' property")}},
  };
  // Every row here runs on the complete vocabulary, which is decoded at this point if no earlier
  // test asked for it.
  RunCases(cases, &FullVocabulary());
}

// The edge cases of the rules, one finding (or none) each, on the full
// vocabulary.
TEST(ValidateTest, Rules) {
  // One rule edge per row. "2023-02-29" warns because 2023 is not a leap year, while
  // "2024-02-29T23:59:59.123Z" passes. A numeric or empty datePublished raises nothing. An @type
  // list containing 5 yields only the @type error, so the unknown member 'bogus' is never checked.
  // A 'url' that fails parsing is reported twice, once under WebPage and once under Common. The
  // non-string 5 in sameAs is skipped, so only indexes 1 and 3 are flagged.
  const std::vector<Case> cases = {
      {"complete article", R"({"@context": "https://schema.org", "@type": "Article",
          "headline": "Hello", "image": "https://example.com/a.jpg",
          "datePublished": "2024-01-15", "author": {"@type": "Person", "name": "Ann"}})",
       {}},
      {"date written with a month name",
       R"({"@context": "https://schema.org", "@type": "BlogPosting", "headline": "H",
           "image": "/a.jpg", "author": "Ann", "datePublished": "January 15, 2024"})",
       {Warning("Article", "datePublished",
                "Item 0: 'datePublished' should be in ISO 8601 or RFC3339 format")}},
      {"impossible calendar date",
       R"({"@context": "https://schema.org", "@type": "Article", "headline": "H",
           "image": "/a.jpg", "author": "Ann", "datePublished": "2023-02-29"})",
       {Warning("Article", "datePublished",
                "Item 0: 'datePublished' should be in ISO 8601 or RFC3339 format")}},
      {"numeric, empty and UTC dates pass",
       R"([{"@context": "https://schema.org", "@type": "Article", "headline": "H",
            "image": "/a.jpg", "author": "Ann", "datePublished": 20240115},
           {"@context": "https://schema.org", "@type": "Article", "headline": "H",
            "image": "/a.jpg", "author": "Ann", "datePublished": ""},
           {"@context": "https://schema.org", "@type": "Article", "headline": "H",
            "image": "/a.jpg", "author": "Ann", "datePublished": "2024-02-29T23:59:59.123Z"}])",
       {}},
      {"article missing everything",
       R"({"@context": "https://schema.org", "@type": "Article"})",
       {Error("Article", "headline",
              "Item 0: Article schema missing required 'headline' property (required for "
              "Google rich results)"),
        Warning("Article", "image", "Item 0: Article should have 'image' for Google rich results"),
        Warning("Article", "datePublished",
                "Item 0: Article should have 'datePublished' for Google rich results"),
        Warning("Article", "author",
                "Item 0: Article should have 'author' for Google rich results")}},
      {"headline that is not a string; the article rule runs once for two article types",
       R"({"@context": "https://schema.org", "@type": ["Article", "NewsArticle"],
           "headline": ["a"], "image": "/a.jpg", "author": "Ann", "datePublished": "2024-01-01"})",
       {Error("Article", "headline", "Item 0: Article 'headline' must be a non-empty string")}},
      {"author list whose second person has no name",
       R"({"@context": "https://schema.org", "@type": "Article", "headline": "H",
           "image": "/a.jpg", "datePublished": "2024-01-15",
           "author": [{"@type": "Person", "name": "Ann"}, {"@type": "Person",
                      "url": "https://example.com/bob"}]})",
       {Error("Article", "author[1].name", "Item 0: Author Person should have 'name' property"),
        Warning("Person", "name", "Item 0.author[1]: Person schema should have 'name' property")}},
      {"author object without name",
       R"({"@context": "https://schema.org", "@type": "Article", "headline": "H",
           "image": "/a.jpg", "datePublished": "2024-01-15", "author": {"@type": "Person"}})",
       {Error("Article", "author.name", "Item 0: Author Person should have 'name' property"),
        Warning("Person", "name", "Item 0.author: Person schema should have 'name' property")}},
      {"@type list with a number counts as no type",
       R"({"@context": "https://schema.org", "@type": ["Article", 5], "bogus": 1})",
       {Error("Unknown", "", "Item 0: @type must be a string or array of strings")}},
      {"empty @type",
       R"({"@context": "https://schema.org", "@type": "schema:"})",
       {Error("Unknown", "", "Item 0: @type must be a string or array of strings")}},
      {"missing @type", R"({"@context": "https://schema.org", "name": "x"})",
       {Error("Unknown", "", "Item 0 (name: x): missing @type property")}},
      {"top-level list inside the page's list", R"([[{"@type": "Thing"}], 5])",
       {Error("Unknown", "", "Item 0: expected JSON object"),
        Error("Unknown", "", "Item 1: expected JSON object")}},
      {"not a list or object", R"("https://schema.org")",
       {Error("Unknown", "", "Invalid JSON-LD structure: expected object or array")}},
      {"missing @context on the top level only",
       R"({"@type": "Thing", "name": "x", "subjectOf": {"@type": "CreativeWork"}})",
       {Error("Common", "@context",
              "Item 0 (name: x): missing @context property (should be 'https://schema.org')")}},
      {"@context forms",
       R"([{"@context": "HTTP://SCHEMA.ORG", "@type": "Thing"},
           {"@context": 5, "@type": "Thing"},
           {"@context": "https://example.org/vocab", "@type": "Thing"},
           {"@context": {"@vocab": "https://schema.org/", "ex": "https://example.org/"},
            "@type": "Thing"},
           {"@context": ["https://example.org/a", {"s": ["http://schema.org/"]}],
            "@type": "Thing"},
           {"@context": [], "@type": "Thing"},
           {"@context": [1, [2]], "@type": "Thing"},
           {"@context": null, "@type": "Thing"}])",
       {Warning("Common", "@context", "Item 1: @context should be a string, object, or array"),
        Warning("Common", "@context", "Item 2: @context should reference schema.org"),
        Warning("Common", "@context", "Item 5: @context should reference schema.org"),
        Warning("Common", "@context", "Item 6: @context should be a string, object, or array"),
        Warning("Common", "@context", "Item 7: @context should be a string, object, or array")}},
      {"SearchAction input members",
       R"({"@context": "https://schema.org", "@type": "SearchAction",
           "target": "https://example.com/?q={q}", "query-input": "required name=q",
           "result-output": "x"})",
       {Error("SearchAction", "query-input",
              "Item 0: The property 'query-input' is not recognised by the schema (e.g. "
              "schema.org) for an object of type SearchAction."),
        Error("SearchAction", "result-output",
              "Item 0: The property 'result-output' is not recognised by the schema (e.g. "
              "schema.org) for an object of type SearchAction.")},
       std::vector<SchemaError>{}},
      {"input members on a type that is not an action",
       R"({"@context": "https://schema.org", "@type": "WebSite", "query-input": "q"})",
       {Error("WebSite", "query-input",
              "Item 0: The property 'query-input' is not recognised by the schema (e.g. "
              "schema.org) for an object of type WebSite.")}},
      {"reference-like image without @type",
       R"({"@context": "https://schema.org", "@type": "Thing",
           "image": {"url": "https://example.com/a.png", "width": 100}})",
       {}},
      {"image object that needs a @type",
       R"({"@context": "https://schema.org", "@type": "Thing",
           "image": {"url": "https://example.com/a.png", "license": "https://example.com/l"}})",
       {Warning("Unknown", "image",
                "Item 0: The property 'image' contains an object that requires @type "
                "'ImageObject'.")}},
      {"image and logo of the wrong type, in lists too",
       R"({"@context": "https://schema.org", "@type": "Organization", "name": "O",
           "logo": {"@type": "Photograph", "url": "/l.png"},
           "image": [{"@type": "schema:ImageObject", "url": "/a.png"},
                     {"@type": "Photograph", "url": "/b.png"},
                     {"@type": 7, "url": "/c.png"},
                     {"caption": "x", "encodingFormat": "image/png"}]})",
       {Warning("Unknown", "logo",
                "Item 0 (name: O): The property 'logo' should have @type 'ImageObject' but "
                "found 'Photograph'."),
        Warning("Unknown", "image[1]",
                "Item 0 (name: O): The property 'image[1]' should have @type 'ImageObject' but "
                "found 'Photograph'."),
        Warning("Unknown", "image[3]",
                "Item 0 (name: O): The property 'image[3]' contains an object that requires "
                "@type 'ImageObject'."),
        Error("Unknown", "",
              "Item 0 (name: O).image[2]: @type must be a string or array of strings")}},
      {"non-string @type on image, untyped author and other untyped objects",
       R"({"@context": "https://schema.org", "@type": "Article", "headline": "H",
           "datePublished": "2024-01-15",
           "image": {"@type": ["ImageObject"], "url": "/a.png"},
           "author": {"name": "Ann", "jobTitle": "Editor"},
           "publisher": [{"@id": "/#org"}, {"name": "P", "foundingDate": "1999"}],
           "about": {}})",
       {Error("Unknown", "image",
              "Item 0: The property 'image' has an object with @type that must be a string."),
        Warning("Unknown", "author",
                "Item 0: The property 'author' contains an object that requires a @type "
                "property (e.g. ImageObject, Person, Organization)."),
        Warning("Unknown", "publisher[1]",
                "Item 0: The property 'publisher[1]' contains an object that requires a @type "
                "property (e.g. ImageObject, Person, Organization).")}},
      {"URL properties",
       R"({"@context": "https://schema.org", "@type": "WebPage",
           "url": "https://exa mple.com/", "image": "/ok.png",
           "sameAs": ["https://ok.example/", "https://bad.example:x/", 5, "%zz"]})",
       {Error("WebPage", "url", "Item 0 (url: https://exa mple.com/): 'url' must be a valid URL"),
        Error("Common", "url", "Item 0 (url: https://exa mple.com/): 'url' must be a valid URL"),
        Error("Common", "sameAs[1]",
              "Item 0 (url: https://exa mple.com/): 'sameAs[1]' must be a valid URL"),
        Error("Common", "sameAs[3]",
              "Item 0 (url: https://exa mple.com/): 'sameAs[3]' must be a valid URL")}},
      {"Recipe is recognised",
       R"({"@context": "https://schema.org", "@type": "Recipe", "name": "Pie",
           "recipeIngredient": ["flour"], "cookTime": "PT1H", "author": {"@type": "Person",
           "name": "Ann"}})",
       {}},
      {"misspelt type: every member with domains is reported",
       R"({"@context": "https://schema.org", "@type": "Recipie", "@id": "#r", "name": "Pie",
           "recipeIngredient": ["flour"], "notAProperty": 1})",
       {Warning("Recipie", "", "Item 0 (@id: #r): type 'Recipie' not recognized (validation "
                               "may be limited)"),
        Error("Recipie", "name",
              "Item 0 (@id: #r): The property 'name' is not recognised by the schema (e.g. "
              "schema.org) for an object of type Recipie."),
        Error("Recipie", "recipeIngredient",
              "Item 0 (@id: #r): The property 'recipeIngredient' is not recognised by the "
              "schema (e.g. schema.org) for an object of type Recipie."),
        Error("Recipie", "notAProperty",
              "Item 0 (@id: #r): The property 'notAProperty' is not recognised by the schema "
              "(e.g. schema.org) for an object of type Recipie.")}},
      {"property used on an unrelated type; multiple types widen the domain",
       R"([{"@context": "https://schema.org", "@type": "Person", "name": "A",
            "recipeIngredient": "x"},
           {"@context": "https://schema.org", "@type": ["Person", "Recipe"], "name": "A",
            "recipeIngredient": "x"}])",
       {Error("Person", "recipeIngredient",
              "Item 0 (name: A): The property 'recipeIngredient' is not recognised by the "
              "schema (e.g. schema.org) for an object of type Person.")}},
      {"prefixed and case-folded names",
       R"({"@context": "https://schema.org", "@type": "https://schema.org/article",
           "headline": "H", "NAME": "x"})",
       {}},
      {"nested items: graph labels, depth and list paths",
       R"({"@context": "https://schema.org", "@graph": {"@type": "Thing", "name": "N",
           "subjectOf": [[{"@type": "CreativeWork", "bogus": 1}]],
           "mainEntityOfPage": {"x": {"@type": "Thing", "bogus": 2}}}})",
       {Error("CreativeWork", "bogus",
              "Item 0.graph[0] (name: N).subjectOf[0][0]: The property 'bogus' is not "
              "recognised by the schema (e.g. schema.org) for an object of type CreativeWork."),
        Warning("Unknown", "mainEntityOfPage",
                "Item 0.graph[0] (name: N): The property 'mainEntityOfPage' contains an object "
                "that requires a @type property (e.g. ImageObject, Person, Organization)."),
        Error("Thing", "bogus",
              "Item 0.graph[0] (name: N).mainEntityOfPage.x: The property 'bogus' is not "
              "recognised by the schema (e.g. schema.org) for an object of type Thing.")}},
      {"@graph without @type needs none; graph elements of other kinds are ignored",
       R"({"@context": "https://schema.org", "@graph": [5, "x", {"@type": "Thing"}]})",
       {}},
  };
  RunCases(cases, &FullVocabulary());
}

// A key starting with @ is not exempt as such: '@type2' is reported like any unknown name. The
// second item, of the unknown type Recipie, adds nothing here, whereas under the full vocabulary
// the same type draws a 'not recognized' warning.
TEST(ValidateTest, FallbackVocabulary) {
  // A property that exists is accepted on any type; the warning comes first.
  const json data = json::parse(R"([{"@context": "https://schema.org", "@type": "Person",
      "name": "A", "recipeIngredient": "x", "notAProperty": 1, "@type2": 0},
      {"@context": "https://schema.org", "@type": "Recipie"}])");
  // Default options leave mode empty, which selects strict mode.
  const std::vector<SchemaError> findings = ValidateWithVocabulary(&FallbackVocabulary(), data);
  // Stops the test before findings[0] could read past the end of an empty vector.
  ASSERT_FALSE(findings.empty());
  // Uses equality on the whole SchemaError, so type, field, severity and message must all match
  // exactly.
  EXPECT_EQ(findings[0],
            Warning("Common", "",
                    "Schema.org vocabulary is incomplete; property-domain checks were skipped"));
  // Copies everything after the leading warning so that the remaining findings can be compared
  // without regard to order.
  EXPECT_THAT(
      std::vector<SchemaError>(findings.begin() + 1, findings.end()),
      UnorderedElementsAreArray({
          Error("Person", "notAProperty",
                "Item 0 (name: A): The property 'notAProperty' is not recognised by the schema "
                "(e.g. schema.org) for an object of type Person."),
          Error("Person", "@type2",
                "Item 0 (name: A): The property '@type2' is not recognised by the schema (e.g. "
                "schema.org) for an object of type Person."),
      }));

  // Structure errors come alone, without the warning.
  EXPECT_THAT(ValidateWithVocabulary(&FallbackVocabulary(), json(5)),
              ElementsAre(Error("Unknown", "", "Invalid JSON-LD structure: expected object or array")));
}

// Without a vocabulary, only structure, @context, @type and URL checks run. Item 0's 'headline' of
// 5 and its untyped 'bogus' object pass unnoticed, and its @context message lacks the "(should be
// ...)" hint. The string "skipped" raises no "expected JSON object" error. An @graph item needs no
// @type, an @context of 5 draws no warning, and item 3's label omits "(name: no type)". ":bad" and
// "%zz" fail as URLs, while "ok" passes.
TEST(ValidateTest, BasicChecksWithoutVocabulary) {
  const json data = json::parse(R"([
      {"@type": "Article", "headline": 5, "url": ":bad", "bogus": {"a": 1}},
      "skipped",
      {"@context": "https://schema.org", "@graph": []},
      {"@context": 5, "name": "no type", "sameAs": ["ok", "%zz"]}])");
  // Unlike the tables, ElementsAre also fixes the order: findings follow item order, and within
  // item 0 the @context error precedes the url error.
  EXPECT_THAT(ValidateWithVocabulary(nullptr, data),
              ElementsAre(Error("Common", "@context", "Item 0: missing @context property"),
                          Error("Common", "url", "Item 0: 'url' must be a valid URL"),
                          Error("Unknown", "", "Item 3: missing @type property"),
                          Error("Common", "sameAs[1]", "Item 3: 'sameAs[1]' must be a valid URL")));
  // A top-level string gets the same structure error as it does when a vocabulary is given.
  EXPECT_THAT(ValidateWithVocabulary(nullptr, json("x")),
              ElementsAre(Error("Unknown", "", "Invalid JSON-LD structure: expected object or array")));
}

// Mode matching trims surrounding whitespace, tab included, and ignores letter case. It still
// needs the whole word, so "googl" stays strict, as does an empty mode.
TEST(ValidateTest, ModeParsing) {
  EXPECT_TRUE(IsGoogleMode({"google"}));
  EXPECT_TRUE(IsGoogleMode({"  Google\t"}));
  EXPECT_FALSE(IsGoogleMode({""}));
  EXPECT_FALSE(IsGoogleMode({"strict"}));
  EXPECT_FALSE(IsGoogleMode({"googl"}));
}

// Each typed level reports its unknown member; levels below 10 are not
// validated.
TEST(ValidateTest, NestingDepthLimit) {
  // Builds fifteen typed Things, each with a 'bogus' member and each under 'subjectOf' of the one
  // above. The innermost carries 0, and the loop wraps it fourteen times, so the outermost carries
  // 1. The top object sits at depth 0, so depths 0 to 10 are validated and produce one error each,
  // eleven in all. The four deepest objects are skipped.
  json inner = {{"@type", "Thing"}, {"bogus", 0}};
  for (int level = 14; level >= 1; --level) {
    // Moving from inner leaves it in a moved-from state, but the next line reassigns it before any
    // further use.
    json outer = {{"@type", "Thing"}, {"bogus", level}, {"subjectOf", std::move(inner)}};
    inner = std::move(outer);
  }
  // Only the top item needs @context, because nested items are exempt; this keeps the 'bogus'
  // errors as the only findings.
  inner["@context"] = "https://schema.org";
  // Default options, hence strict mode.
  const std::vector<SchemaError> findings = ValidateWithVocabulary(&FullVocabulary(), inner);
  // Eleven findings, one for each depth from 0 through 10.
  EXPECT_EQ(findings.size(), 11u);  // levels 0 to 10
  // Guards findings.back(), which must not be called on an empty vector.
  ASSERT_FALSE(findings.empty());
  // The deepest reported object's path carries ten 'subjectOf' steps, which places it at depth 10.
  EXPECT_EQ(findings.back().message,
            absl::StrCat("Item 0",
                         ".subjectOf.subjectOf.subjectOf.subjectOf.subjectOf.subjectOf.subjectOf."
                         "subjectOf.subjectOf.subjectOf: The property 'bogus' is not recognised "
                         "by the schema (e.g. schema.org) for an object of type Thing."));

  // Untyped objects count as levels too: a typed object ten members down is
  // the last one examined.
  auto chain = [](int untyped_levels) {
    // Wraps a typed Thing in untyped_levels objects under the key "x", then hangs the result under
    // "a" of a typed top item. The typed Thing ends up at depth untyped_levels + 1: chain(9) puts
    // it at depth 10, which is still examined, and chain(10) puts it at depth 11, beyond the
    // limit.
    json node = {{"@type", "Thing"}, {"bogus", 1}};
    for (int i = 0; i < untyped_levels; ++i) node = json{{"x", std::move(node)}};
    return json{{"@context", "https://schema.org"}, {"@type", "Thing"}, {"a", std::move(node)}};
  };
  // Counts only findings on the field 'bogus' and ignores whatever else the untyped wrappers draw.
  auto count_bogus = [](const std::vector<SchemaError>& findings) {
    int n = 0;
    for (const auto& f : findings) n += f.field == "bogus";
    return n;
  };
  EXPECT_EQ(count_bogus(ValidateWithVocabulary(&FullVocabulary(), chain(9))), 1);
  EXPECT_EQ(count_bogus(ValidateWithVocabulary(&FullVocabulary(), chain(10))), 0);
}

// Hostile shapes: deep nesting and huge lists end without deep recursion.
TEST(ValidateTest, HostileInput) {
  // The same depth serves for nested lists and nested objects, and it is a thousand times the
  // validated depth.
  constexpr int kDepth = 10000;
  // Returns the parsed text open repeated kDepth times, then leaf, then close repeated kDepth
  // times. For example, open "[" with leaf "5" gives 5 inside 10000 nested arrays.
  auto nested = [&](const std::string& open, const std::string& leaf, const std::string& close) {
    std::string text;
    for (int i = 0; i < kDepth; ++i) text += open;
    text += leaf;
    for (int i = 0; i < kDepth; ++i) text += close;
    return json::parse(text);
  };
  // Expected path for a typed object inside 10000 nested lists under 'subjectOf': every list adds
  // "[0]", and none adds a depth level.
  std::string deep_path = "Item 0.subjectOf";
  for (int i = 0; i < kDepth; ++i) deep_path += "[0]";

  // Runs each shape on the full vocabulary, the fallback vocabulary and none. Exact findings are
  // checked only for the full vocabulary; with the other two, the call only has to return.
  const Vocabulary* vocabularies[] = {&FullVocabulary(), &FallbackVocabulary(), nullptr};
  for (const Vocabulary* vocabulary : vocabularies) {
    // incomplete() separates the fallback vocabulary from the full one in the trace label.
    SCOPED_TRACE(vocabulary == nullptr ? "basic" : vocabulary->incomplete() ? "fallback" : "full");
    // Compared by address, since FullVocabulary returns the same object on every call.
    const bool full = vocabulary == &FullVocabulary();
    // The page's list holding lists in lists.
    ValidateWithVocabulary(vocabulary, nested("[", R"({"@type": "Thing"})", "]"));

    // A member holding lists in lists, with a typed object at the bottom:
    // lists are no level, so it is validated.
    json item = {{"@context", "https://schema.org"}, {"@type", "Thing"},
                 {"subjectOf", nested("[", R"({"@type": "Thing", "bogus": 1})", "]")}};
    // Despite 10000 enclosing lists, the typed leaf is at depth 1, so its 'bogus' is reported with
    // the full bracket path.
    std::vector<SchemaError> findings = ValidateWithVocabulary(vocabulary, item);
    if (full) {
      EXPECT_THAT(findings, ElementsAre(Error(
                                "Thing", "bogus",
                                deep_path + ": The property 'bogus' is not recognised by the "
                                            "schema (e.g. schema.org) for an object of type "
                                            "Thing.")));
    }

    // Objects in objects, typed and untyped.
    item["subjectOf"] = nested(R"({"@type": "Thing", "subjectOf": )", "1", "}");
    // Ten thousand Things chained through 'subjectOf' end in the number 1. The examined levels are
    // all valid and everything below depth 10 is skipped, so the full vocabulary yields no
    // findings.
    findings = ValidateWithVocabulary(vocabulary, item);
    if (full) {
      EXPECT_THAT(findings, IsEmpty());
    }
    // Untyped objects chained ten thousand deep through "x"; only completion is expected here.
    item["subjectOf"] = nested(R"({"x": )", "1", "}");
    ValidateWithVocabulary(vocabulary, item);

    // Deep @context values.
    json context_item = {{"@type", "Thing"},
                         {"@context", nested(R"({"a": [)", R"("https://schema.org")", "]}")}};
    // Ten thousand alternating objects and arrays with the schema.org string at the bottom draw no
    // finding on the full vocabulary.
    findings = ValidateWithVocabulary(vocabulary, context_item);
    if (full) {
      EXPECT_THAT(findings, IsEmpty());
    }
    // Arrays 10000 deep around the number 5 produce exactly one form warning, not one per level.
    context_item["@context"] = nested("[", "5", "]");
    findings = ValidateWithVocabulary(vocabulary, context_item);
    if (full) {
      EXPECT_THAT(findings, ElementsAre(Warning(
                                "Common", "@context",
                                "Item 0: @context should be a string, object, or array")));
    }
  }

  // Huge lists.
  json things = json::array();
  // Fifty thousand valid Things go under 'subjectOf', next to fifty thousand valid sameAs URLs on
  // the same item.
  for (int i = 0; i < 50000; ++i) things.push_back(json{{"@type", "Thing"}, {"name", "n"}});
  json item = {{"@context", "https://schema.org"}, {"@type", "Thing"}, {"subjectOf", things},
               {"sameAs", json::array()}};
  for (int i = 0; i < 50000; ++i) item["sameAs"].push_back("https://example.com/");
  // Nested Things need no @context, and every sameAs entry parses as a URL, so this call yields
  // nothing.
  EXPECT_THAT(ValidateWithVocabulary(&FullVocabulary(), item), IsEmpty());
  // As the page's list, every item lacks its @context.
  EXPECT_THAT(ValidateWithVocabulary(&FullVocabulary(), things), testing::SizeIs(50000));
}

}  // namespace
}  // namespace orbisk::analysis
