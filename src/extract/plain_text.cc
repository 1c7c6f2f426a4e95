/*
 * Turns an element, the document node or a lone text node into plain text by copying it into a
 * WorkTree and asking the tree for its text.
 */
#include "extract/plain_text.h"

#include "extract/work_tree.h"

namespace orbisk::extract {

std::string PlainText(const html::Document& doc, html::Node node) {
  if (!node) return "";
  // A text node cannot root a tree, so its text is added under the root of an otherwise empty
  // tree.
  if (node.IsText()) {
    internal::WorkTree tree(doc, html::Node());
    const uint32_t text = tree.NewText(node.Data());
    tree.Append(tree.root(), text);
    return tree.PlainText(tree.root());
  }
  internal::WorkTree tree(doc, node);
  return tree.PlainText(tree.root());
}

}  // namespace orbisk::extract
