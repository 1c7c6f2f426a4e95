// libFuzzer entry: parses arbitrary bytes, walks and serialises the tree,
// runs a few selectors and re-parses the serialisation.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "html/document.h"
#include "html/selector.h"
#include "html/text.h"

namespace {

const char* const kSelectors[] = {
    "a[href]",  "link[rel='canonical']", "meta[name=\"description\"]", "div > p + span ~ b",
    "*:not(p)", "li:nth-child(2n+1)",    "[class~=x], #id, .c:first-child", "svg title, body *:empty",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbisk::html;
  std::string_view html(reinterpret_cast<const char*>(data), size);
  auto doc = Document::Parse(html);
  if (!doc.ok()) return 0;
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
