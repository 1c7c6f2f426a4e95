#include "analysis/entities.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "common/text.h"
#include "html/selector.h"

namespace orbisk::analysis {
namespace {

enum Category { kPeople, kPlaces, kOrganizations, kEvents, kNone };

// The properties whose items a page names.
bool IsEntityProperty(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kProperties = {
      "author", "publisher", "location", "performer", "organizer", "about", "mentions"};
  for (std::string_view p : kProperties) {
    if (p == name) return true;
  }
  return false;
}

// Walks of hostile documents stop this deep.
constexpr int kMaxDepth = 64;

// The entity lists being filled, each name once.
class Collector {
 public:
  explicit Collector(const Vocabulary* vocabulary)
      : vocabulary_(vocabulary != nullptr && !vocabulary->incomplete() ? vocabulary : nullptr) {}

  // The category of an item with these types (normalised names): the first
  // type that is an entity type decides.
  template <class Types>
  Category Classify(const Types& types) {
    for (const auto& type : types) {
      Category c = ClassifyOne(NormalizeSchemaTypeView(type));
      if (c != kNone) return c;
    }
    return kNone;
  }

  void Add(Category c, std::string_view raw_name) {
    if (c == kNone) return;
    std::string name = CollapseSpace(raw_name);
    if (name.empty()) return;
    std::vector<std::string>& list = List(c);
    if (list.size() >= kMaxEntityNames) return;
    if (!seen_[c].insert(ToLowerUnicode(name)).second) return;
    list.push_back(std::move(name));
  }

  std::optional<model::ExtractedEntities> Take() {
    if (out_.people.empty() && out_.places.empty() && out_.organizations.empty() &&
        out_.events.empty()) {
      return std::nullopt;
    }
    return std::move(out_);
  }

 private:
  Category ClassifyOne(std::string_view type) {
    if (type.empty()) return kNone;
    if (auto it = cache_.find(absl::string_view(type.data(), type.size())); it != cache_.end()) {
      return it->second;
    }
    Category c = kNone;
    // Person and Organization before Place: a LocalBusiness is both an
    // organisation and a place, and is named as the business it is.
    static constexpr std::array<std::pair<std::string_view, Category>, 4> kRoots = {{
        {"Person", kPeople}, {"Organization", kOrganizations}, {"Event", kEvents},
        {"Place", kPlaces}}};
    for (const auto& [root, category] : kRoots) {
      const bool match = vocabulary_ != nullptr ? vocabulary_->TypeIsOrSubclassOf(type, root)
                                                : type == root;
      if (match) {
        c = category;
        break;
      }
    }
    cache_.emplace(std::string(type), c);
    return c;
  }

  std::vector<std::string>& List(Category c) {
    switch (c) {
      case kPeople: return out_.people;
      case kPlaces: return out_.places;
      case kOrganizations: return out_.organizations;
      default: return out_.events;
    }
  }

  const Vocabulary* vocabulary_;
  absl::flat_hash_map<std::string, Category> cache_;
  std::array<absl::flat_hash_set<std::string>, 4> seen_;
  model::ExtractedEntities out_;
};

// --- JSON-LD -----------------------------------------------------------------

// The types of an item's "@type" (a text, or the texts of a list).
std::vector<std::string_view> ItemTypes(const nlohmann::json& item) {
  std::vector<std::string_view> types;
  auto it = item.find("@type");
  if (it == item.end()) return types;
  if (it->is_string()) {
    types.push_back(it->get_ref<const std::string&>());
  } else if (it->is_array()) {
    for (const nlohmann::json& t : *it) {
      if (t.is_string()) types.push_back(t.get_ref<const std::string&>());
    }
  }
  return types;
}

// An item's name: a text, the first non-blank text of a list, or an
// object's "@value".
std::string_view ItemName(const nlohmann::json& item) {
  auto it = item.find("name");
  if (it == item.end()) return {};
  auto text = [](const nlohmann::json& v) -> std::string_view {
    if (v.is_string()) return v.get_ref<const std::string&>();
    if (v.is_object()) {
      auto value = v.find("@value");
      if (value != v.end() && value->is_string()) return value->get_ref<const std::string&>();
    }
    return {};
  };
  if (it->is_array()) {
    for (const nlohmann::json& v : *it) {
      if (std::string_view t = text(v); !TrimSpace(t).empty()) return t;
    }
    return {};
  }
  return text(*it);
}

void CollectJSONLD(const nlohmann::json& jsonld, Collector& out) {
  struct Entry {
    const nlohmann::json* value;
    bool named;  // top-level, or held by an entity property
    int depth;
  };
  std::vector<Entry> stack;
  // Blocks are visited in document order: the stack is filled back to front.
  if (jsonld.is_array()) {
    for (auto it = jsonld.rbegin(); it != jsonld.rend(); ++it) stack.push_back({&*it, true, 0});
  } else if (jsonld.is_object()) {
    stack.push_back({&jsonld, true, 0});
  }
  std::vector<Entry> children;
  while (!stack.empty()) {
    const Entry e = stack.back();
    stack.pop_back();
    if (e.depth > kMaxDepth) continue;
    children.clear();
    if (e.value->is_array()) {
      for (const nlohmann::json& v : *e.value) {
        if (v.is_structured()) children.push_back({&v, e.named, e.depth + 1});
      }
    } else if (e.value->is_object()) {
      if (e.named) out.Add(out.Classify(ItemTypes(*e.value)), ItemName(*e.value));
      for (auto it = e.value->begin(); it != e.value->end(); ++it) {
        if (!it->is_structured()) continue;
        const std::string& key = it.key();
        const bool named = key == "@graph" || IsEntityProperty(key);
        if (!named && !key.empty() && key[0] == '@') continue;
        children.push_back({&*it, named, e.depth + 1});
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
}

// --- Microdata ---------------------------------------------------------------

// The white-space separated tokens of an attribute value.
std::vector<std::string_view> Tokens(std::string_view value) {
  std::vector<std::string_view> tokens;
  constexpr std::string_view kSpace = " \t\n\r\f";
  size_t i = 0;
  while (true) {
    i = value.find_first_not_of(kSpace, i);
    if (i == std::string_view::npos) break;
    size_t end = value.find_first_of(kSpace, i);
    if (end == std::string_view::npos) end = value.size();
    tokens.push_back(value.substr(i, end - i));
    i = end;
  }
  return tokens;
}

bool HasToken(std::string_view value, std::string_view token) {
  for (std::string_view t : Tokens(value)) {
    if (t == token) return true;
  }
  return false;
}

// The item a property element belongs to: its nearest ancestor with
// itemscope.
html::Node OwnerItem(html::Node element) {
  for (html::Node n = element.Parent(); n; n = n.Parent()) {
    if (n.IsElement() && n.HasAttr("itemscope")) return n;
  }
  return html::Node();
}

// The name property of `item`: the first element below it, in document
// order, whose itemprop lists "name" and that belongs to this item.
std::string ItemNameProperty(html::Node item) {
  for (html::Node d : item.DescendantElements()) {
    std::optional<std::string_view> prop = d.Attr("itemprop");
    if (!prop || !HasToken(*prop, "name") || d.HasAttr("itemscope")) continue;
    if (OwnerItem(d) != item) continue;
    if (d.Is("meta")) return std::string(d.AttrOr("content"));
    return d.Text();
  }
  return "";
}

void CollectMicrodata(const html::Document& doc, Collector& out) {
  static const html::Selector* const kItems =
      new html::Selector(*html::Selector::Compile("[itemscope]"));
  for (html::Node item : doc.Select(*kItems)) {
    std::optional<std::string_view> itemtype = item.Attr("itemtype");
    if (!itemtype) continue;
    if (std::optional<std::string_view> prop = item.Attr("itemprop")) {
      bool named = false;
      for (std::string_view t : Tokens(*prop)) named = named || IsEntityProperty(t);
      if (!named) continue;
    }
    const Category c = out.Classify(Tokens(*itemtype));
    if (c != kNone) out.Add(c, ItemNameProperty(item));
  }
}

}  // namespace

bool MayHaveMicrodata(std::string_view html) {
  return html.find("itemscope") != std::string_view::npos;
}

std::optional<model::ExtractedEntities> ExtractEntities(const nlohmann::json& jsonld,
                                                        const html::Document* doc,
                                                        std::string_view html,
                                                        const Vocabulary* vocabulary) {
  Collector out(vocabulary);
  if (jsonld.is_structured()) CollectJSONLD(jsonld, out);
  if (doc != nullptr && MayHaveMicrodata(html)) CollectMicrodata(*doc, out);
  return out.Take();
}

}  // namespace orbisk::analysis
