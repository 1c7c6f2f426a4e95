/*
 * Parses HTML with gumbo and copies the result into a flat pre-order array of node records, with a
 * separate attribute array and a string arena; every query and serialisation works from that
 * array. Parse first limits nesting depth. It may then parse a compacted text with runs taken out
 * and restore those runs while copying; if any run is not restored, it reparses the uncompacted
 * input. Each parse gives gumbo a pooled allocator that frees its whole output at once.
 * Thread-local spare memory hands chunks, string blocks and array capacity from one document to
 * the next on the same thread. Node is a (document, index) handle, and each record's end index
 * bounds its subtree, so the descendants of a node form one contiguous index range.
 */
#include "html/document.h"

#include <gumbo.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/container/flat_hash_map.h"
#include "html/ascii.h"
#include "html/nesting.h"
#include "html/text.h"
#include "html/text_runs.h"
#include "html/tree.h"

namespace orbisk::html {

namespace {

// Memory that parses on one thread hand on to the next one: the chunks of
// the gumbo allocator, the string blocks and the node and attribute arrays
// of documents. A crawl parses page after page; without this every parse
// maps fresh memory from the system and pays a page fault for each page of
// it. What is kept is bounded, and released when the thread ends.
class SpareMemory {
 public:
  // ParseAllocator takes its chunk size from this constant, so every pooled chunk fits any parse.
  static constexpr size_t kChunkSize = 256 * 1024;

  // The calling thread's spare memory; null while the thread is ending
  // (documents destroyed then release their memory to the system).
  static SpareMemory* ForThread() {
    // The SpareMemory destructor sets this flag. Calls made after that point, for example from the
    // destructors of other thread_locals, see true and bypass the pool.
    thread_local bool ended = false;  // trivially destructible: always valid
    if (ended) return nullptr;
    // Constructed by the first call that gets past the check. Its destructor frees whatever is
    // still pooled.
    thread_local SpareMemory spare(&ended);
    return &spare;
  }

  ~SpareMemory() {
    *ended_ = true;
    // Chunks come from malloc and blocks from new[], so each is released with the matching call.
    for (char* c : chunks_) std::free(c);
    for (char* b : blocks_) delete[] b;
  }

  // kChunkSize bytes from malloc.
  static char* TakeChunk() {
    SpareMemory* spare = ForThread();
    if (spare != nullptr && !spare->chunks_.empty()) return Pop(spare->chunks_);
    auto* c = static_cast<char*>(std::malloc(kChunkSize));
    // Running out of memory ends the process, so callers never receive null.
    if (c == nullptr) std::abort();
    return c;
  }
  static void GiveChunk(char* c) {
    SpareMemory* spare = ForThread();
    // The pool keeps at most 32 × 256 KiB; past that, or while the thread is ending, the chunk
    // goes back to malloc.
    if (spare != nullptr && spare->chunks_.size() < kMaxChunks) {
      spare->chunks_.push_back(c);
    } else {
      std::free(c);
    }
  }

  // StringArena::kBlockSize bytes from new[].
  static char* TakeBlock() {
    SpareMemory* spare = ForThread();
    if (spare != nullptr && !spare->blocks_.empty()) return Pop(spare->blocks_);
    return new char[StringArena::kBlockSize];
  }
  static void GiveBlock(char* b) {
    SpareMemory* spare = ForThread();
    if (spare != nullptr && spare->blocks_.size() < kMaxBlocks) {
      spare->blocks_.push_back(b);
    } else {
      delete[] b;
    }
  }

  // Empty arrays, with the capacity of an earlier document when there is one.
  static void Take(std::vector<NodeRec>& nodes, std::vector<Attribute>& attrs) {
    SpareMemory* spare = ForThread();
    if (spare == nullptr) return;
    // Taking empties the pool, so two live documents on one thread never share arrays; the second
    // one simply starts with no capacity.
    nodes = std::move(spare->nodes_);
    spare->nodes_ = {};
    attrs = std::move(spare->attrs_);
    spare->attrs_ = {};
  }
  static void Give(std::vector<NodeRec>& nodes, std::vector<Attribute>& attrs) {
    SpareMemory* spare = ForThread();
    if (spare == nullptr) return;
    // Only a larger capacity under the cap replaces the pooled one. A smaller array is freed
    // together with its document.
    if (nodes.capacity() > spare->nodes_.capacity() && nodes.capacity() <= kMaxNodes) {
      // clear keeps the capacity, so the next Take gets empty arrays that already have room.
      nodes.clear();
      spare->nodes_ = std::move(nodes);
    }
    if (attrs.capacity() > spare->attrs_.capacity() && attrs.capacity() <= kMaxAttrs) {
      attrs.clear();
      spare->attrs_ = std::move(attrs);
    }
  }

 private:
  static constexpr size_t kMaxChunks = 32;  // 8 MiB
  static constexpr size_t kMaxBlocks = 32;  // 2 MiB
  // The caps are byte budgets (4 MiB of node records, 2 MiB of attributes) divided by element size
  // to give counts.
  static constexpr size_t kMaxNodes = (4 << 20) / sizeof(NodeRec);
  static constexpr size_t kMaxAttrs = (2 << 20) / sizeof(Attribute);

  explicit SpareMemory(bool* ended) : ended_(ended) {}

  static char* Pop(std::vector<char*>& list) {
    char* p = list.back();
    list.pop_back();
    return p;
  }

  bool* const ended_;
  std::vector<char*> chunks_;
  std::vector<char*> blocks_;
  std::vector<NodeRec> nodes_;
  std::vector<Attribute> attrs_;
};

}  // namespace

// Blocks go back to the thread pool; large copies are freed by their unique_ptrs.
StringArena::~StringArena() {
  for (char* b : blocks_) SpareMemory::GiveBlock(b);
}

// The returned view lives as long as the arena. Empty input returns an empty view without touching
// memory.
std::string_view StringArena::Copy(std::string_view s) {
  if (s.empty()) return {};
  // A string above a quarter block gets its own allocation. So when a new block starts, the tail
  // left unused in the old one is always under a quarter of a block.
  if (s.size() > kBlockSize / 4) {
    large_.push_back(std::make_unique_for_overwrite<char[]>(s.size()));
    std::memcpy(large_.back().get(), s.data(), s.size());
    return {large_.back().get(), s.size()};
  }
  // The remaining left_ bytes of the current block are abandoned.
  if (s.size() > left_) {
    blocks_.push_back(SpareMemory::TakeBlock());
    cur_ = blocks_.back();
    left_ = kBlockSize;
  }
  std::memcpy(cur_, s.data(), s.size());
  std::string_view out(cur_, s.size());
  cur_ += s.size();
  left_ -= s.size();
  return out;
}

// Starts from recycled capacity, so consecutive pages reuse the same arrays.
DocumentData::DocumentData() { SpareMemory::Take(nodes, attrs); }

DocumentData::~DocumentData() { SpareMemory::Give(nodes, attrs); }

namespace {

// Allocator handed to gumbo for one parse. gumbo allocates and frees many
// small blocks (a node, a vector, a string buffer per token and every time
// one grows); here they come from large chunks, with freed blocks kept on one
// free list per power-of-two size class and reused, so the peak stays close
// to gumbo's own live size. Blocks above the largest class come from malloc
// and are kept on a list. Everything is released at once when the allocator
// goes, without gumbo_destroy_output (which frees the tree recursively and
// overflows the stack on deep trees).
class ParseAllocator {
 public:
  // large_ is the sentinel of a circular doubly linked list. An empty list points at itself, so
  // linking and unlinking need no null checks.
  ParseAllocator() { large_.prev = large_.next = &large_; }
  ParseAllocator(const ParseAllocator&) = delete;
  ParseAllocator& operator=(const ParseAllocator&) = delete;
  // Large blocks are freed one by one. Small blocks are never freed singly: their chunks go back
  // to the pool whole.
  ~ParseAllocator() {
    LargeHeader* h = large_.next;
    while (h != &large_) {
      LargeHeader* next = h->next;
      std::free(h);
      h = next;
    }
    for (char* chunk : chunks_) SpareMemory::GiveChunk(chunk);
  }

  // Static trampolines with the signature gumbo expects; self is the userdata pointer set in
  // BuildTree.
  static void* Allocate(void* self, size_t size) {
    return static_cast<ParseAllocator*>(self)->Alloc(size);
  }

  // A null pointer is ignored, as free would ignore it.
  static void Deallocate(void* self, void* ptr) {
    if (ptr != nullptr) static_cast<ParseAllocator*>(self)->Free(ptr);
  }

 private:
  // Every block starts with a 16-byte header holding its size class; the
  // large ones also link into large_.
  static constexpr size_t kHeader = 16;
  // Class c holds blocks of 16 << c bytes: class 0 is 16 bytes, class 12 is 64 KiB.
  static constexpr int kMinShift = 4;  // 16 bytes
  static constexpr int kClasses = 13;  // up to 64 KiB
  // One past the last class; it marks blocks that came from malloc.
  static constexpr uint32_t kLarge = kClasses;
  static constexpr size_t kChunkSize = SpareMemory::kChunkSize;

  // With alignas(16) the payload at h + 1 stays 16-aligned, and the header array ends exactly
  // where the block starts, so ClassOf lands in its last 4 bytes.
  struct alignas(16) LargeHeader {
    LargeHeader* prev;
    LargeHeader* next;
    // The rest is the ordinary header: its last 4 bytes hold the class
    // (kLarge).
    char header[kHeader];
  };
  struct FreeBlock {
    FreeBlock* next;
  };

  // The class sits in the 4 bytes just before the block, inside its header, so Free can find it
  // from the bare pointer gumbo returns.
  static uint32_t& ClassOf(void* block) {
    return *reinterpret_cast<uint32_t*>(static_cast<char*>(block) - sizeof(uint32_t));
  }

  void* Alloc(size_t size) {
    // Anything above 1 << 16 = 64 KiB goes to malloc.
    if (size > (size_t{1} << (kMinShift + kClasses - 1))) return AllocLarge(size);
    // Example: size 100 gives bit_width(99) = 7, so c = 3, a 128-byte block; size 17 gives c = 1
    // (32 bytes); size 65536 gives c = 12.
    const uint32_t c =
        size <= (size_t{1} << kMinShift) ? 0 : std::bit_width(size - 1) - kMinShift;
    // A reused block keeps the class written when it was first carved, because the free-list link
    // overwrites only the payload.
    if (FreeBlock* b = free_[c]) {
      free_[c] = b->next;
      return b;
    }
    // Header plus class size; for example class 3 needs 16 + 128 = 144 bytes. Every size is a
    // multiple of 16, so block offsets inside a chunk stay multiples of 16.
    const size_t need = kHeader + (size_t{1} << (kMinShift + c));
    // A tail too small for the request is left unused. The largest need, 16 bytes plus 64 KiB,
    // always fits a fresh 256 KiB chunk.
    if (need > left_) {
      char* chunk = SpareMemory::TakeChunk();
      chunks_.push_back(chunk);
      cur_ = chunk;
      left_ = kChunkSize;
    }
    void* block = cur_ + kHeader;
    cur_ += need;
    left_ -= need;
    ClassOf(block) = c;
    return block;
  }

  void* AllocLarge(size_t size) {
    auto* h = static_cast<LargeHeader*>(std::malloc(sizeof(LargeHeader) + size));
    if (h == nullptr) std::abort();
    // Links the new header right after the sentinel.
    h->next = large_.next;
    h->prev = &large_;
    large_.next->prev = h;
    large_.next = h;
    void* block = h + 1;
    ClassOf(block) = kLarge;
    return block;
  }

  // gumbo passes no size, so the class is read back from the header. Small blocks go on their
  // class list and their memory is released only when the allocator ends.
  void Free(void* block) {
    const uint32_t c = ClassOf(block);
    if (c == kLarge) {
      LargeHeader* h = static_cast<LargeHeader*>(block) - 1;
      h->prev->next = h->next;
      h->next->prev = h->prev;
      std::free(h);
      return;
    }
    auto* b = static_cast<FreeBlock*>(block);
    b->next = free_[c];
    free_[c] = b;
  }

  // One list head per class; the first word of a freed block holds the link.
  FreeBlock* free_[kClasses] = {};
  std::vector<char*> chunks_;
  char* cur_ = nullptr;
  size_t left_ = 0;
  LargeHeader large_;
};

std::string_view Piece(const GumboStringPiece& p) {
  // gumbo string pieces can have null data; they are mapped to an empty view.
  return p.data == nullptr ? std::string_view() : std::string_view(p.data, p.length);
}

// Tag name of an element gumbo does not know, from its original start tag.
std::string UnknownTagName(const GumboElement& e) {
  std::string_view t = Piece(e.original_tag);
  // Both start and end tags are accepted. Example: "<My-Widget class=x>" yields "my-widget".
  if (!t.empty() && t.front() == '<') t.remove_prefix(1);
  if (!t.empty() && t.front() == '/') t.remove_prefix(1);
  size_t n = 0;
  // The name ends at whitespace, '/' or '>'.
  while (n < t.size() && t[n] != ' ' && t[n] != '\t' && t[n] != '\n' && t[n] != '\f' &&
         t[n] != '\r' && t[n] != '/' && t[n] != '>') {
    ++n;
  }
  std::string name;
  name.reserve(n);
  for (char c : t.substr(0, n)) {
    // A NUL byte is replaced by a fixed three-byte sequence, so the name never holds a NUL.
    if (c == '\0') {
      name += "\xEF\xBF\xBD";
    } else {
      name += AsciiLower(c);
    }
  }
  return name;
}

// Copies gumbo's tree into records in document order, so each subtree occupies the range [index,
// end).
class TreeBuilder {
 public:
  // `runs`, when not null, holds the text runs the parser skipped.
  TreeBuilder(DocumentData* data, TextRuns* runs) : data_(data), runs_(runs) {}

  // Record 0 is the document. A doctype, when present, becomes record 1; its end is set here
  // because the walk never visits it.
  void Build(const GumboNode* document) {
    const GumboDocument& d = document->v.document;
    NodeRec root;
    root.type = NodeType::kDocument;
    data_->nodes.push_back(root);
    if (d.has_doctype) {
      NodeRec doctype;
      doctype.type = NodeType::kDoctype;
      doctype.name = data_->arena.Copy(d.name == nullptr ? "" : d.name);
      Append(0, doctype);
      data_->nodes[1].end = 2;
    }
    // Iterative pre-order walk: (gumbo node, index of its record, next child).
    struct Frame {
      const GumboVector* children;
      uint32_t rec;
      unsigned next;
    };
    std::vector<Frame> stack;
    // The root frame walks the document's children with record 0 as their parent.
    stack.push_back({&d.children, 0, 0});
    while (!stack.empty()) {
      // f is used only before this iteration's push_back, which may reallocate the stack and leave
      // f dangling.
      Frame& f = stack.back();
      if (f.next >= f.children->length) {
        // end becomes one past the last descendant. Example: an element at 5 with text children at
        // 6 and 7 gets end 8.
        data_->nodes[f.rec].end = static_cast<uint32_t>(data_->nodes.size());
        stack.pop_back();
        continue;
      }
      const auto* child = static_cast<const GumboNode*>(f.children->data[f.next++]);
      const uint32_t parent = f.rec;
      NodeRec rec;
      switch (child->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          const GumboElement& e = child->v.element;
          rec.type = NodeType::kElement;
          // The namespace and the attribute namespaces are cast straight from gumbo's numbering.
          rec.ns = static_cast<Namespace>(e.tag_namespace);
          rec.name = ElementName(e);
          // An element's attributes are stored contiguously from attr_begin, in source order.
          rec.attr_begin = static_cast<uint32_t>(data_->attrs.size());
          rec.attr_count = e.attributes.length;
          for (unsigned i = 0; i < e.attributes.length; ++i) {
            const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
            data_->attrs.push_back(Attribute{static_cast<AttrNamespace>(a->attr_namespace),
                                             Intern(a->name), CopyValue(a->value)});
          }
          const uint32_t index = Append(parent, rec);
          if (e.tag_namespace == GUMBO_NAMESPACE_HTML) {
            // The first html, head and body elements in document order are kept; later ones do not
            // replace them.
            if (e.tag == GUMBO_TAG_HTML && data_->html == kNoNode) data_->html = index;
            if (e.tag == GUMBO_TAG_HEAD && data_->head == kNoNode) data_->head = index;
            if (e.tag == GUMBO_TAG_BODY && data_->body == kNoNode) data_->body = index;
          }
          // Descending right away keeps the walk pre-order: a child's records follow its parent's
          // immediately.
          stack.push_back({&e.children, index, 0});
          break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_COMMENT: {
          // CDATA and whitespace nodes become ordinary text records.
          rec.type = child->type == GUMBO_NODE_COMMENT ? NodeType::kComment : NodeType::kText;
          rec.data = CopyText(child->v.text.text, child->type != GUMBO_NODE_COMMENT);
          const uint32_t index = Append(parent, rec);
          // A text or comment record is a leaf, so its end is index + 1.
          data_->nodes[index].end = index + 1;
          break;
        }
        // A document node is not expected among children; it is skipped without a record.
        case GUMBO_NODE_DOCUMENT:
          break;
      }
    }
  }

 private:
  // Links rec as the parent's last child through prev/next. elem_pos counts element siblings from
  // 1: in text, div, text, p, the div gets 1 and the p gets 2. p is a reference into nodes and is
  // used only before the push_back that may reallocate.
  uint32_t Append(uint32_t parent, NodeRec rec) {
    auto& nodes = data_->nodes;
    const auto index = static_cast<uint32_t>(nodes.size());
    rec.parent = parent;
    NodeRec& p = nodes[parent];
    rec.prev = p.last_child;
    if (rec.type == NodeType::kElement) rec.elem_pos = ++p.elem_children;
    if (p.last_child != kNoNode) nodes[p.last_child].next = index;
    p.last_child = index;
    nodes.push_back(rec);
    return index;
  }

  std::string_view ElementName(const GumboElement& e) {
    // For SVG the lowercased source name goes to gumbo_normalize_svg_tagname, and gumbo's adjusted
    // spelling is used when it has one.
    if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
      std::string_view t = Piece(e.original_tag);
      if (!t.empty()) {
        std::string name = UnknownTagName(e);
        GumboStringPiece piece{name.data(), name.size()};
        if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) return adjusted;
      }
    }
    // Known tags use gumbo's own name strings; unknown tags are copied into the arena once.
    if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
    return Intern(UnknownTagName(e));
  }

  // Names repeat across elements; keep one copy of each.
  std::string_view Intern(std::string_view name) {
    // Map keys and values are arena views, so the map owns no strings; the arena outlives the
    // builder.
    auto it = names_.find(name);
    if (it != names_.end()) return it->second;
    std::string_view copy = data_->arena.Copy(name);
    names_.emplace(copy, copy);
    return copy;
  }

  // Text nodes get their skipped runs back; comments never held any (a
  // placeholder there leaves the runs incomplete and the caller reparses).
  std::string_view CopyText(std::string_view text, bool is_text) {
    // MayHold is a quick filter. restored_ is reused across calls so its capacity carries over.
    if (runs_ == nullptr || !is_text || !TextRuns::MayHold(text)) return data_->arena.Copy(text);
    restored_.clear();
    runs_->Restore(text, TextRuns::Where::kText, &restored_);
    return data_->arena.Copy(restored_);
  }
  std::string_view CopyValue(std::string_view value) {
    // Attribute values are restored in the attribute context; text nodes use kText.
    if (runs_ == nullptr || !TextRuns::MayHold(value)) return data_->arena.Copy(value);
    restored_.clear();
    runs_->Restore(value, TextRuns::Where::kAttribute, &restored_);
    return data_->arena.Copy(restored_);
  }

  DocumentData* data_;
  TextRuns* runs_;
  std::string restored_;
  absl::flat_hash_map<std::string_view, std::string_view> names_;
};

// Parses `html` with gumbo into `impl`; false when the tree builder
// produced no document.
bool BuildTree(std::string_view html, TextRuns* runs, DocumentData* impl) {
  ParseAllocator allocator;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &ParseAllocator::Allocate;
  options.deallocator = &ParseAllocator::Deallocate;
  options.userdata = &allocator;
  // With zero errors allowed, gumbo records none.
  options.max_errors = 0;  // parse errors are not used; do not collect them
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  // Returns false only when gumbo gives no output or no document; the tree is not checked
  // otherwise.
  if (output == nullptr || output->document == nullptr) return false;
  // Estimates one record per 24 input bytes: 24 000 bytes reserves 1016 records. A larger recycled
  // capacity makes this a no-op.
  impl->nodes.reserve(html.size() / 24 + 16);
  // The build finishes before the allocator is destroyed, because it copies every string out of
  // gumbo's memory into the arena.
  TreeBuilder(impl, runs).Build(output->document);
  return true;
  // `allocator` releases the whole gumbo output here.
}

}  // namespace

Document::Document(std::unique_ptr<DocumentData> data) : data_(std::move(data)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

absl::StatusOr<Document> Document::Parse(std::string_view html) {
  return Parse(html, ParseOptions());
}

absl::StatusOr<Document> Document::Parse(std::string_view html, const ParseOptions& opts) {
  // Input must stay below 2^31 = 2 147 483 648 bytes.
  if (html.size() >= (size_t{1} << 31)) {
    return absl::InvalidArgumentError("html document too large");
  }
  auto impl = std::make_unique<DocumentData>();
  std::string limited;
  // html becomes a view into limited, so limited must outlive both parses below.
  if (LimitNestingDepth(html, kMaxNestingDepth, &limited)) {
    impl->depth_limited = true;
    html = limited;
  }
  TextRuns runs;
  std::string compacted;
  if (opts.skip_text_runs && runs.Compact(html, &compacted)) {
    // Saved because impl is replaced on the fallback path.
    const bool limited = impl->depth_limited;
    // The fast path is kept only when the build succeeded and Complete reports every run restored.
    if (BuildTree(compacted, &runs, impl.get()) && runs.Complete()) {
      return Document(std::move(impl));
    }
    // Some run did not land in text: parse the document as it is.
    impl = std::make_unique<DocumentData>();
    impl->depth_limited = limited;
  }
  // Either the plain parse or the fallback parse, with no run restoration.
  if (!BuildTree(html, nullptr, impl.get())) {
    return absl::InternalError("html parser produced no document");
  }
  return Document(std::move(impl));
}

Node Document::DocumentElement() const {
  // kNoNode means no such element was seen; the result is then a null Node.
  return data_->html == kNoNode ? Node() : Node(data_.get(), data_->html);
}
Node Document::Head() const { return data_->head == kNoNode ? Node() : Node(data_.get(), data_->head); }
Node Document::Body() const { return data_->body == kNoNode ? Node() : Node(data_.get(), data_->body); }
size_t Document::size() const { return data_->nodes.size(); }
bool Document::depth_limited() const { return data_->depth_limited; }

std::vector<Node> Document::ElementsByTag(std::string_view tag) const {
  std::vector<Node> out;
  const auto& nodes = data_->nodes;
  // Starts at 1 because record 0 is the document. The name match is exact and case-sensitive, and
  // only HTML-namespace elements qualify.
  for (uint32_t i = 1; i < nodes.size(); ++i) {
    const NodeRec& r = nodes[i];
    if (r.type == NodeType::kElement && r.ns == Namespace::kHTML && r.name == tag) {
      out.push_back(Node(data_.get(), i));
    }
  }
  return out;
}

// ---- Node ----

namespace {
// Indexes without a bounds check; callers pass indexes that came from the tree.
const NodeRec& Rec(const DocumentData* doc, uint32_t i) { return doc->nodes[i]; }
}  // namespace

NodeType Node::type() const { return Rec(doc_, index_).type; }
Namespace Node::ns() const { return Rec(doc_, index_).ns; }

std::string_view Node::TagName() const {
  if (doc_ == nullptr) return {};
  return Rec(doc_, index_).name;
}

// Is requires the HTML namespace and an exact name; IsNamed accepts any namespace and ignores
// ASCII case.
bool Node::Is(std::string_view tag) const {
  if (doc_ == nullptr) return false;
  const NodeRec& r = Rec(doc_, index_);
  return r.type == NodeType::kElement && r.ns == Namespace::kHTML && r.name == tag;
}

bool Node::IsNamed(std::string_view tag) const {
  if (doc_ == nullptr) return false;
  const NodeRec& r = Rec(doc_, index_);
  return r.type == NodeType::kElement && EqualsIgnoreAsciiCase(r.name, tag);
}

std::string_view Node::Data() const {
  if (doc_ == nullptr) return {};
  return Rec(doc_, index_).data;
}

Node Node::Parent() const {
  if (doc_ == nullptr) return {};
  const uint32_t p = Rec(doc_, index_).parent;
  return p == kNoNode ? Node() : Node(doc_, p);
}

Node Node::FirstChild() const {
  if (doc_ == nullptr) return {};
  // In pre-order a non-empty subtree's first child is always the very next record.
  return Rec(doc_, index_).end > index_ + 1 ? Node(doc_, index_ + 1) : Node();
}

Node Node::LastChild() const {
  if (doc_ == nullptr) return {};
  const uint32_t c = Rec(doc_, index_).last_child;
  return c == kNoNode ? Node() : Node(doc_, c);
}

Node Node::NextSibling() const {
  if (doc_ == nullptr) return {};
  const uint32_t s = Rec(doc_, index_).next;
  return s == kNoNode ? Node() : Node(doc_, s);
}

Node Node::PrevSibling() const {
  if (doc_ == nullptr) return {};
  const uint32_t s = Rec(doc_, index_).prev;
  return s == kNoNode ? Node() : Node(doc_, s);
}

Node Node::FirstElementChild() const {
  // Text and comment siblings are skipped; the result is null when no element follows.
  Node c = FirstChild();
  while (c && !c.IsElement()) c = c.NextSibling();
  return c;
}

Node Node::NextElementSibling() const {
  Node c = NextSibling();
  while (c && !c.IsElement()) c = c.NextSibling();
  return c;
}

Node Node::PrevElementSibling() const {
  Node c = PrevSibling();
  while (c && !c.IsElement()) c = c.PrevSibling();
  return c;
}

std::vector<Node> Node::Children() const {
  std::vector<Node> out;
  for (Node c = FirstChild(); c; c = c.NextSibling()) out.push_back(c);
  return out;
}

std::vector<Node> Node::ElementChildren() const {
  std::vector<Node> out;
  for (Node c = FirstElementChild(); c; c = c.NextElementSibling()) out.push_back(c);
  return out;
}

std::vector<Node> Node::DescendantElements() const {
  std::vector<Node> out;
  if (doc_ == nullptr) return out;
  const auto& nodes = doc_->nodes;
  // Descendants are the contiguous range after the node, so no recursion is needed.
  for (uint32_t i = index_ + 1; i < nodes[index_].end; ++i) {
    if (nodes[i].type == NodeType::kElement) out.push_back(Node(doc_, i));
  }
  return out;
}

size_t Node::DescendantCount() const {
  if (doc_ == nullptr) return 0;
  // Example: index 5 with end 8 has 2 descendants.
  return Rec(doc_, index_).end - index_ - 1;
}

bool Node::Contains(Node other) const {
  if (doc_ == nullptr || other.doc_ != doc_) return false;
  // Containment is a range check, and a node contains itself.
  return other.index_ >= index_ && other.index_ < Rec(doc_, index_).end;
}

std::span<const Attribute> Node::Attributes() const {
  if (doc_ == nullptr) return {};
  const NodeRec& r = Rec(doc_, index_);
  if (r.attr_count == 0) return {};
  // Views into the attribute array, valid as long as the document.
  return std::span<const Attribute>(doc_->attrs.data() + r.attr_begin, r.attr_count);
}

std::optional<std::string_view> Node::Attr(std::string_view name) const {
  for (const Attribute& a : Attributes()) {
    // Returns the first attribute whose name matches exactly, ignoring its namespace.
    if (a.name == name) return a.value;
  }
  return std::nullopt;
}

std::string_view Node::AttrOr(std::string_view name, std::string_view fallback) const {
  auto v = Attr(name);
  return v ? *v : fallback;
}

namespace {

// Subtrees whose text VisibleText leaves out.
bool IsHiddenText(const NodeRec& r) {
  return r.type == NodeType::kElement && r.ns == Namespace::kHTML &&
         (r.name == "script" || r.name == "style" || r.name == "noscript" ||
          r.name == "template");
}

}  // namespace

std::string Node::Text() const {
  std::string out;
  if (doc_ == nullptr) return out;
  const auto& nodes = doc_->nodes;
  const NodeRec& self = nodes[index_];
  // Text and comment nodes return their own data. Otherwise text nodes in the subtree are
  // concatenated in order, and comments are left out.
  if (self.type == NodeType::kText || self.type == NodeType::kComment) {
    return std::string(self.data);
  }
  for (uint32_t i = index_ + 1; i < self.end; ++i) {
    if (nodes[i].type == NodeType::kText) out.append(nodes[i].data);
  }
  return out;
}

std::string Node::VisibleText() const {
  std::string out;
  if (doc_ == nullptr) return out;
  const auto& nodes = doc_->nodes;
  const NodeRec& self = nodes[index_];
  if (self.type == NodeType::kText) return std::string(self.data);
  // A hidden element yields nothing, even for its own text.
  if (IsHiddenText(self)) return out;
  for (uint32_t i = index_ + 1; i < self.end;) {
    const NodeRec& r = nodes[i];
    if (IsHiddenText(r)) {
      // Jumping to end skips the whole hidden subtree in one step.
      i = r.end;
      continue;
    }
    if (r.type == NodeType::kText) out.append(r.data);
    ++i;
  }
  return out;
}

// ---- Serialisation ----

namespace {

bool IsVoid(const NodeRec& r) {
  if (r.type != NodeType::kElement || r.ns != Namespace::kHTML) return false;
  // HTML elements written with a start tag only.
  static constexpr std::string_view kVoid[] = {
      "area", "base", "basefont", "bgsound", "br",    "col",   "embed", "frame", "hr",
      "img",  "input", "keygen",  "link",    "meta",  "param", "source", "track", "wbr"};
  for (std::string_view v : kVoid) {
    if (r.name == v) return true;
  }
  return false;
}

bool IsRawTextParent(const NodeRec& r) {
  return r.type == NodeType::kElement && r.ns == Namespace::kHTML && IsRawTextElement(r.name);
}

void AppendStartTag(const DocumentData* doc, const NodeRec& r, std::string* out) {
  out->push_back('<');
  out->append(r.name);
  const auto& attrs = doc->attrs;
  // Attributes are written in source order, each with its namespace prefix.
  for (uint32_t k = r.attr_begin; k < r.attr_begin + r.attr_count; ++k) {
    const Attribute& a = attrs[k];
    out->push_back(' ');
    switch (a.ns) {
      case AttrNamespace::kNone:
        break;
      case AttrNamespace::kXLink:
        out->append("xlink:");
        break;
      case AttrNamespace::kXML:
        out->append("xml:");
        break;
      case AttrNamespace::kXMLNS:
        // The xmlns attribute itself is written bare; other names in that namespace get "xmlns:".
        if (a.name != "xmlns") out->append("xmlns:");
        break;
    }
    out->append(a.name);
    out->append("=\"");
    // Values are always double-quoted and escaped in attribute mode.
    AppendEscapedHTML(a.value, /*attribute=*/true, out);
    out->push_back('"');
  }
  out->push_back('>');
}

void AppendEndTag(const NodeRec& r, std::string* out) {
  out->append("</");
  out->append(r.name);
  out->push_back('>');
}

// Serialises the nodes [begin, end) (whole subtrees, in document order).
void Serialize(const DocumentData* doc, uint32_t begin, uint32_t end, std::string* out) {
  const auto& nodes = doc->nodes;
  std::vector<uint32_t> open;  // elements whose end tag is pending
  for (uint32_t i = begin; i < end; ++i) {
    // Several elements can close at one index: the innermost pops first.
    while (!open.empty() && nodes[open.back()].end <= i) {
      AppendEndTag(nodes[open.back()], out);
      open.pop_back();
    }
    const NodeRec& r = nodes[i];
    switch (r.type) {
      case NodeType::kDocument:
        break;
      case NodeType::kDoctype:
        out->append("<!DOCTYPE ");
        out->append(r.name);
        out->push_back('>');
        break;
      case NodeType::kComment:
        out->append("<!--");
        out->append(r.data);
        out->append("-->");
        break;
      case NodeType::kText:
        // Children of raw-text elements are written unescaped, so their content round-trips
        // unchanged.
        if (r.parent != kNoNode && IsRawTextParent(nodes[r.parent])) {
          out->append(r.data);
        } else {
          AppendEscapedHTML(r.data, /*attribute=*/false, out);
        }
        break;
      case NodeType::kElement:
        AppendStartTag(doc, r, out);
        if (IsVoid(r)) {
          // end - 1 plus the loop's ++i lands just past the subtree.
          i = r.end - 1;  // children of a void element are not serialised
        } else {
          open.push_back(i);
        }
        break;
    }
  }
  // Closes whatever is still open, innermost first.
  while (!open.empty()) {
    AppendEndTag(nodes[open.back()], out);
    open.pop_back();
  }
}

}  // namespace

std::string Node::InnerHTML() const {
  std::string out;
  if (doc_ == nullptr) return out;
  const NodeRec& r = Rec(doc_, index_);
  // A void element has no inner markup.
  if (IsVoid(r)) return out;
  Serialize(doc_, index_ + 1, r.end, &out);
  return out;
}

std::string Node::OuterHTML() const {
  std::string out;
  if (doc_ == nullptr) return out;
  const NodeRec& r = Rec(doc_, index_);
  // The document record has no tag of its own, so its outer markup is its children.
  if (r.type == NodeType::kDocument) return InnerHTML();
  Serialize(doc_, index_, r.end, &out);
  return out;
}

}  // namespace orbisk::html
