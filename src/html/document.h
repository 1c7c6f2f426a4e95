// An HTML5 document parsed once and shared by every consumer of a page.
//
// Document::Parse runs the HTML5 tree builder (gumbo) over UTF-8 text and
// copies the result into a compact, immutable tree stored in document order.
// Tag and attribute names follow HTML5: lower-case for HTML elements, with
// the adjusted camel-case names of SVG and MathML foreign content
// (foreignObject, viewBox). The parse runs with scripting disabled, so the
// content of <noscript> is parsed as markup. The children of a <template>
// element are ordinary children of it (walks and selectors see them).
//
// Hostile input is bounded: elements nested deeper than kMaxNestingDepth are
// unwrapped before tree building (their content joins the element at the
// limit, as browsers do), so the tree depth and the parse time stay bounded;
// every walk in this library is iterative.
//
// A Node is a small handle (tree pointer and index) that is valid as long
// as its Document lives (moving the Document keeps it valid). Node handles compare equal when they name the same
// node; their order (operator<) is document order.
//
// Memory: a parse takes its working memory, and a Document its storage,
// from memory that earlier parses and documents of the same thread gave
// back (at most about 14 MiB is kept per thread), so parsing page after page
// does not go back to the system each time.
//
// Thread-safety: a Document is immutable after Parse; all const methods may be
// called from several threads at once. Document is movable, not copyable; it
// may be destroyed on another thread than the one that parsed it.

#ifndef ORBISK_HTML_DOCUMENT_H_
#define ORBISK_HTML_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace orbisk::html {

class Document;
class Selector;
struct DocumentData;  // tree storage, see tree.h

enum class NodeType : uint8_t { kDocument, kDoctype, kElement, kText, kComment };

// Namespace of an element (HTML, inline SVG or MathML foreign content).
enum class Namespace : uint8_t { kHTML, kSVG, kMathML };

// Namespace of an attribute; only foreign content has the non-empty ones
// (xlink:href, xml:lang, xmlns:xlink).
enum class AttrNamespace : uint8_t { kNone, kXLink, kXML, kXMLNS };

// Elements nested deeper than this are unwrapped before tree building.
inline constexpr int kMaxNestingDepth = 512;

struct Attribute {
  AttrNamespace ns = AttrNamespace::kNone;
  std::string_view name;   // local name: "href" for xlink:href
  std::string_view value;  // character references decoded
};

class Node {
 public:
  Node() = default;

  // False for the null handle returned when a relative does not exist.
  explicit operator bool() const { return doc_ != nullptr; }

  NodeType type() const;
  bool IsElement() const { return doc_ != nullptr && type() == NodeType::kElement; }
  bool IsText() const { return doc_ != nullptr && type() == NodeType::kText; }
  bool IsComment() const { return doc_ != nullptr && type() == NodeType::kComment; }
  bool IsDocument() const { return doc_ != nullptr && type() == NodeType::kDocument; }

  // Element name: lower-case for HTML elements, adjusted case for SVG and
  // MathML ("foreignObject"); the doctype's name for a doctype; empty for
  // other nodes.
  std::string_view TagName() const;
  Namespace ns() const;
  // True for an HTML element named `tag` (lower-case, exact).
  bool Is(std::string_view tag) const;
  // True for an element of any namespace named `tag`, compared ignoring ASCII
  // case ("title" matches both the HTML title and an SVG title).
  bool IsNamed(std::string_view tag) const;

  // Character data of a text or comment node; empty for other nodes.
  std::string_view Data() const;

  Node Parent() const;
  Node FirstChild() const;
  Node LastChild() const;
  Node NextSibling() const;
  Node PrevSibling() const;
  Node FirstElementChild() const;
  Node NextElementSibling() const;
  Node PrevElementSibling() const;
  std::vector<Node> Children() const;
  std::vector<Node> ElementChildren() const;
  // Elements below this node (not the node itself), in document order.
  std::vector<Node> DescendantElements() const;
  // Number of nodes below this node.
  size_t DescendantCount() const;
  // True when `other` is this node or lies below it.
  bool Contains(Node other) const;

  // Value of the first attribute named `name` (exact, case-sensitive; local
  // name for namespaced attributes). HTML keeps the first of duplicate
  // attributes. nullopt when absent or when this is not an element.
  std::optional<std::string_view> Attr(std::string_view name) const;
  bool HasAttr(std::string_view name) const { return Attr(name).has_value(); }
  // Attr(name) or `fallback` when absent.
  std::string_view AttrOr(std::string_view name, std::string_view fallback = {}) const;
  // All attributes in source order (duplicates already dropped); empty for
  // nodes other than elements.
  std::span<const Attribute> Attributes() const;

  // Like DOM textContent: the data of every text node below this node, in
  // document order, without separators (script and style text included,
  // comments excluded). For a text or comment node, its own data.
  std::string Text() const;
  // Like Text() but skipping the content of script, style, noscript and
  // template elements (and of the node itself when it is one of them).
  std::string VisibleText() const;

  // Serialisation per the HTML fragment serialisation algorithm: void
  // elements have no end tag; text is escaped (& < > and no-break space)
  // except inside script, style, xmp, iframe, noembed, noframes and
  // plaintext; attribute values are escaped (& " < > and no-break space).
  std::string InnerHTML() const;
  std::string OuterHTML() const;

  // Elements below this node that match, in document order. Combinators may
  // match ancestors above this node (as querySelectorAll does). An invalid
  // selector text matches nothing.
  std::vector<Node> Select(const Selector& selector) const;
  std::vector<Node> Select(std::string_view selector) const;
  // First match in document order, or the null handle.
  Node SelectFirst(const Selector& selector) const;
  Node SelectFirst(std::string_view selector) const;
  // True when this element matches `selector`.
  bool Matches(const Selector& selector) const;

  // Position in document order (0 is the document node).
  uint32_t index() const { return index_; }

  friend bool operator==(Node a, Node b) { return a.doc_ == b.doc_ && a.index_ == b.index_; }
  friend bool operator!=(Node a, Node b) { return !(a == b); }
  friend bool operator<(Node a, Node b) { return a.index_ < b.index_; }

 private:
  friend class Document;
  friend class Selector;
  Node(const DocumentData* doc, uint32_t index) : doc_(doc), index_(index) {}

  const DocumentData* doc_ = nullptr;
  uint32_t index_ = 0;
};

class Document {
 public:
  // Parses `html` (UTF-8; invalid sequences and NUL bytes become U+FFFD)
  // with the HTML5 rules. Fails with InvalidArgument "html document too
  // large" for input of 2 GiB or more, and with Internal when the tree
  // builder produces no document.
  static absl::StatusOr<Document> Parse(std::string_view html);

  // How Parse works inside; the tree is the same either way. For tests and
  // benchmarks.
  struct ParseOptions {
    // Let the parser skip long runs of plain text (html/text_runs.h).
    bool skip_text_runs = true;
  };
  static absl::StatusOr<Document> Parse(std::string_view html, const ParseOptions& options);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The document node (parent of the doctype, top-level comments and html).
  Node Root() const { return Node(data_.get(), 0); }
  // The html, head and body elements (always present after HTML5 tree
  // building, except body in a frameset document).
  Node DocumentElement() const;
  Node Head() const;
  Node Body() const;

  // Every element in document order.
  std::vector<Node> Elements() const { return Root().DescendantElements(); }
  // Every HTML element named `tag`, in document order.
  std::vector<Node> ElementsByTag(std::string_view tag) const;

  std::vector<Node> Select(const Selector& selector) const { return Root().Select(selector); }
  std::vector<Node> Select(std::string_view selector) const { return Root().Select(selector); }
  Node SelectFirst(const Selector& selector) const { return Root().SelectFirst(selector); }
  Node SelectFirst(std::string_view selector) const { return Root().SelectFirst(selector); }

  // Total number of nodes, the document node included.
  size_t size() const;
  // True when the input nested deeper than kMaxNestingDepth and was
  // unwrapped before tree building.
  bool depth_limited() const;

  // Tree storage, for the selector engine.
  const DocumentData& data() const { return *data_; }

 private:
  explicit Document(std::unique_ptr<DocumentData> data);
  std::unique_ptr<DocumentData> data_;
};

}  // namespace orbisk::html

#endif  // ORBISK_HTML_DOCUMENT_H_
