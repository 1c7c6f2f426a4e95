// libFuzzer entry: parses arbitrary bytes, walks and serialises the tree,
// runs a few selectors and re-parses the serialisation. The parse that
// skips text runs must give the very tree of the plain parse.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html/document.h"
#include "html/selector.h"
#include "html/text.h"
#include "html/tree.h"

namespace {

const char* const kSelectors[] = {
    "a[href]",  "link[rel='canonical']", "meta[name=\"description\"]", "div > p + span ~ b",
    "*:not(p)", "li:nth-child(2n+1)",    "[class~=x], #id, .c:first-child", "svg title, body *:empty",
};

// Aborts unless both parses built the same nodes and attributes.
void CheckSameTree(const orbisk::html::Document& a, const orbisk::html::Document& b) {
  const auto& x = a.data();
  const auto& y = b.data();
  bool same = x.nodes.size() == y.nodes.size() && x.attrs.size() == y.attrs.size();
  for (size_t i = 0; same && i < x.nodes.size(); ++i) {
    const auto& m = x.nodes[i];
    const auto& n = y.nodes[i];
    same = m.type == n.type && m.ns == n.ns && m.parent == n.parent && m.name == n.name &&
           m.data == n.data && m.attr_count == n.attr_count;
  }
  for (size_t i = 0; same && i < x.attrs.size(); ++i) {
    same = x.attrs[i].ns == y.attrs[i].ns && x.attrs[i].name == y.attrs[i].name &&
           x.attrs[i].value == y.attrs[i].value;
  }
  if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbisk::html;
  std::string_view html(reinterpret_cast<const char*>(data), size);
  auto doc = Document::Parse(html);
  if (!doc.ok()) return 0;
  auto plain = Document::Parse(html, {.skip_text_runs = false});
  if (!plain.ok()) std::abort();
  CheckSameTree(*doc, *plain);
  size_t sink = 0;
  for (const Node& n : doc->Elements()) {
    sink += n.TagName().size() + n.Attributes().size();
    if (n.Attr("href")) ++sink;
    if (Node p = n.Parent()) sink += p.index();
  }
  sink += TitleText(*doc).size() + VisibleBodyText(*doc).size() + BodyText(*doc).size();
  for (const char* s : kSelectors) {
    auto sel = Selector::Compile(s);
    if (sel.ok()) sink += doc->Select(*sel).size();
  }
  // The input used as a selector must never crash the compiler.
  sink += doc->Select(std::string_view(html.data(), std::min<size_t>(size, 256))).size();
  const std::string out = doc->Root().OuterHTML();
  auto again = Document::Parse(out);
  if (again.ok()) sink += again->size();
  static volatile size_t keep;
  keep = sink;
  return 0;
}
