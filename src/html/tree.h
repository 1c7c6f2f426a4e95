// Internal storage of a parsed Document: one record per node in document
// (pre-)order, so the descendants of node i are exactly the nodes i+1 up to
// end-1. Shared by document.cc and selector.cc only.
//
// Thread-safety: immutable after construction.

#ifndef ORBISK_HTML_TREE_H_
#define ORBISK_HTML_TREE_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "html/document.h"

namespace orbisk::html {

inline constexpr uint32_t kNoNode = UINT32_MAX;

struct NodeRec {
  NodeType type = NodeType::kDocument;
  Namespace ns = Namespace::kHTML;
  uint32_t parent = kNoNode;
  uint32_t next = kNoNode;  // next sibling
  uint32_t prev = kNoNode;  // previous sibling
  uint32_t last_child = kNoNode;
  uint32_t end = 0;  // one past the last descendant
  uint32_t attr_begin = 0;
  uint32_t attr_count = 0;
  uint32_t elem_pos = 0;       // 1-based position among element siblings
  uint32_t elem_children = 0;  // number of element children
  std::string_view name;       // element or doctype name
  std::string_view data;       // text or comment data
};

// Bump allocator for the strings of one document. Its standard-size blocks
// go back to the thread's spare memory (see document.cc) when it is
// destroyed.
class StringArena {
 public:
  StringArena() = default;
  StringArena(const StringArena&) = delete;
  StringArena& operator=(const StringArena&) = delete;
  ~StringArena();

  std::string_view Copy(std::string_view s);

  static constexpr size_t kBlockSize = 64 * 1024;

 private:
  std::vector<char*> blocks_;  // kBlockSize each
  std::vector<std::unique_ptr<char[]>> large_;
  char* cur_ = nullptr;
  size_t left_ = 0;
};

struct DocumentData {
  DocumentData();
  // Hands the node and attribute storage back to the thread's spare memory.
  ~DocumentData();

  std::vector<NodeRec> nodes;
  std::vector<Attribute> attrs;
  StringArena arena;
  uint32_t html = kNoNode;
  uint32_t head = kNoNode;
  uint32_t body = kNoNode;
  bool depth_limited = false;
};

}  // namespace orbisk::html

#endif  // ORBISK_HTML_TREE_H_
