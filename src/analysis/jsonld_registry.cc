/*
 * Loads the schema.org vocabulary into a Vocabulary of type and property maps and answers subclass
 * and domain questions against it, using exact and then case-folded name lookups.
 * Registry::LoadDefinitions takes bytes from a fresh cache file or a download; a failed download
 * falls back to the cache at any age. It decodes them with a streaming SAX reader that keeps only
 * the node members ingestion needs, and otherwise falls back to a built-in copy, then to the
 * smaller jsonldcontext file, whose result is marked incomplete. The current Vocabulary is
 * published as a shared_ptr under mu_, so queries take a Snapshot and run without the lock.
 * Install keeps a complete vocabulary while it is still fresh. A failure of the last source is
 * remembered for retry_after_failure, and the free functions delegate to one process-wide
 * Registry.
 */
#include "analysis/jsonld_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "common/absl_view.h"
#include "common/context.h"
#include "common/log.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "common/time.h"
#include "net/http_client.h"

namespace orbisk::analysis {
namespace {

using json = nlohmann::json;

constexpr std::string_view kDefaultBaseURL = "https://schema.org";
constexpr std::string_view kVocabularyPath = "/version/latest/schemaorg-all-https.jsonld";
constexpr std::string_view kContextPath = "/docs/jsonldcontext.json";

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string JsonErrorText(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    // Only the text up to and including the first "] " after the prefix is removed; messages
    // without the prefix or the bracket pass through unchanged.
    if (const size_t end = text.find("] "); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  return std::string(text);
}

absl::StatusOr<json> ParseJson(std::string_view bytes) {
  try {
    // Parse failures come back as InvalidArgument with the cleaned message instead of escaping as
    // exceptions.
    return json::parse(bytes.begin(), bytes.end());
  } catch (const json::exception& e) {
    return absl::InvalidArgumentError(JsonErrorText(e));
  }
}

// True when "@type" (a string, or a list whose strings are searched)
// contains `word`.
bool TypeContains(const json& node, std::string_view word) {
  const auto it = node.find("@type");
  if (it == node.end()) return false;
  // Matching is by substring, so "rdfs:Class" counts for "Class"; non-string entries in a list are
  // skipped.
  if (it->is_string()) return it->get_ref<const std::string&>().find(word) != std::string::npos;
  if (it->is_array()) {
    for (const json& t : *it) {
      if (t.is_string() && t.get_ref<const std::string&>().find(word) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

// "rdfs:label" when it is a non-empty string, else `key`.
std::string LabelOf(json& node, const std::string& key) {
  const auto it = node.find("rdfs:label");
  if (it != node.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    // The string is moved out of the node, so this must be the node's last read of "rdfs:label".
    return std::move(it->get_ref<std::string&>());
  }
  return key;
}

// Class references of "rdfs:subClassOf": strings, objects' "@id", lists of
// these (nested lists flattened); normalised, empty ones dropped.
std::vector<std::string> ClassReferences(const json& value) {
  std::vector<std::string> out;
  // An explicit stack walks nested lists without recursion. Anything that is not a string, an
  // object with a string "@id", or a list yields an empty name and is dropped.
  std::vector<const json*> stack = {&value};
  while (!stack.empty()) {
    const json* v = stack.back();
    stack.pop_back();
    std::string_view name;
    if (v->is_string()) {
      name = v->get_ref<const std::string&>();
    } else if (v->is_object()) {
      const auto id = v->find("@id");
      if (id != v->end() && id->is_string()) name = id->get_ref<const std::string&>();
    } else if (v->is_array()) {
      // Pushed in reverse so that popping visits elements in their original order; for example
      // ["A", ["B", "C"]] yields A, B, C.
      for (auto it = v->rbegin(); it != v->rend(); ++it) stack.push_back(&*it);
      continue;
    }
    name = NormalizeSchemaTypeView(name);
    if (!name.empty()) out.emplace_back(name);
  }
  return out;
}

// An object or string becomes a one-element list, a list is taken as it is,
// anything else gives an empty list.
std::vector<json> ReferenceList(json* node, const char* member) {
  std::vector<json> out;
  const auto it = node->find(member);
  if (it == node->end()) return out;
  if (it->is_object() || it->is_string()) {
    // Values are moved out of the node, so this member must not be read from it afterwards.
    out.push_back(std::move(*it));
  } else if (it->is_array()) {
    out.reserve(it->size());
    for (json& v : *it) out.push_back(std::move(v));
  }
  return out;
}

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and one set to an empty string are treated alike.
  return v == nullptr ? std::string() : std::string(v);
}

// Reads a whole regular file; fails for anything else.
absl::StatusOr<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return absl::NotFoundError(absl::StrCat("open ", path, ": ", std::strerror(errno)));
  std::string data;
  struct stat st;
  // The size is only a reservation hint. Reading continues to end of file, so a file whose
  // reported size is zero is still read in full.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<size_t>(st.st_size));
  }
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      const int err = errno;
      ::close(fd);
      return absl::DataLossError(absl::StrCat("read ", path, ": ", std::strerror(err)));
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

struct CacheFileInfo {
  bool non_empty = false;  // a regular file with at least one byte
  absl::Time modified;
};

CacheFileInfo StatCacheFile(const std::string& path) {
  CacheFileInfo info;
  struct stat st;
  // A missing, non-regular or empty file leaves non_empty false and modified at its default, so it
  // never counts as a usable cache.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    info.non_empty = true;
    info.modified = absl::TimeFromTimespec(st.st_mtim);
  }
  return info;
}

// Writes the cache file through a temporary file and a rename, so that a
// concurrent reader never sees half a file. Failures are ignored: the next
// process downloads again.
void WriteCacheFile(const std::string& path, std::string_view bytes) {
  const std::filesystem::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) {
    // create_directories applies the umask, so the directory mode is set explicitly afterwards; a
    // chmod failure is ignored.
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return;
    ::chmod(target.parent_path().c_str(), 0755);
  }
  std::string tmp = absl::StrCat(path, ".tmp.XXXXXX");
  // mkstemp fills in the XXXXXX suffix and creates the file with owner-only access, hence the
  // fchmod to 0644. The temporary name sits beside the target, so the rename stays within one
  // filesystem.
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return;
  bool ok = ::fchmod(fd, 0644) == 0;
  size_t written = 0;
  while (ok && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure so the loop cannot spin forever.
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  // rename replaces any existing cache file in one step; on any failure the temporary file is
  // removed instead.
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

// Gives the file a modification time long past, so that it never counts as
// fresh. Failures are ignored.
void MarkStale(const std::string& path) {
  // Both access and modification times become the Unix epoch, decades older than the default
  // 24-hour limit.
  const struct timespec times[2] = {{0, 0}, {0, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

struct Download {
  int status = 0;
  std::string body;
};

// GET of `url` within `timeout`, following up to 10 redirects. An error
// means the exchange failed; a body beyond `max_body_bytes` is such a
// failure.
absl::StatusOr<Download> Get(const std::string& url, absl::Duration timeout,
                             int64_t max_body_bytes) {
  net::HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  request.max_body_bytes = max_body_bytes;
  request.max_redirects = 10;
  ASSIGN_OR_RETURN(net::HttpResponse response, net::Fetch(Context::Background(), request));
  // A truncated body is an error, so a partial vocabulary is never decoded.
  if (response.truncated) {
    return absl::ResourceExhaustedError(absl::StrFormat(
        "Get \"%s\": response body larger than %d bytes", url, max_body_bytes));
  }
  // A non-200 status is not an error here; callers check the status themselves.
  return Download{response.status_code, std::move(response.body)};
}

}  // namespace

std::string_view NormalizeSchemaTypeView(std::string_view text) {
  for (std::string_view prefix :
       {"https://schema.org/", "http://schema.org/", "schema:", "schema.org/"}) {
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  }
  return text;
}

std::string NormalizeSchemaType(std::string_view text) {
  return std::string(NormalizeSchemaTypeView(text));
}

// ---------------------------------------------------------------------------
// Vocabulary

Vocabulary::Vocabulary(SchemaTypeMap types, SchemaPropertyMap properties, bool incomplete)
    : types_(std::move(types)), properties_(std::move(properties)), incomplete_(incomplete) {
  auto build = [](const auto& map, auto* index) {
    index->reserve(map.size());
    for (const auto& slot : map) {
      // Maps each lower-cased name to its entry. When two names fold alike, such as "Foo" and
      // "foo", the smaller ("Foo") wins whatever the iteration order. The pointers refer into
      // types_ and properties_, so those maps must not change after construction.
      auto [it, inserted] = index->try_emplace(ToLowerASCII(slot.first), &slot);
      if (!inserted && slot.first < it->second->first) it->second = &slot;
    }
  };
  build(types_, &types_folded_);
  build(properties_, &properties_folded_);
}

namespace {

template <class Map, class Index>
const typename Map::mapped_type* FindFolded(const Map& map, const Index& folded,
                                           std::string_view name) {
  // An exact hit is preferred, so "person" is resolved through the folded index only when no entry
  // has that exact spelling.
  if (const auto it = map.find(AV(name)); it != map.end()) {
    return &it->second;
  }
  // Names are short; the lower-cased copy mostly stays in the small-string
  // buffer.
  const auto it = folded.find(ToLowerASCII(name));
  return it == folded.end() ? nullptr : &it->second->second;
}

}  // namespace

const SchemaDefinition* Vocabulary::FindType(std::string_view name) const {
  return FindFolded(types_, types_folded_, name);
}

const SchemaProperty* Vocabulary::FindProperty(std::string_view name) const {
  return FindFolded(properties_, properties_folded_, name);
}

bool Vocabulary::TypeIsOrSubclassOf(std::string_view type, std::string_view ancestor) const {
  type = NormalizeSchemaTypeView(type);
  ancestor = NormalizeSchemaTypeView(ancestor);
  if (type.empty() || ancestor.empty()) return false;
  if (type == ancestor) return true;
  // Breadth-first over sub_class_of. The seen set stops cycles, and a type missing from the
  // vocabulary simply ends its branch. Identical normalised names match even when neither is
  // defined.
  std::vector<std::string_view> queue = {type};
  absl::flat_hash_set<absl::string_view> seen;
  for (size_t next = 0; next < queue.size(); ++next) {
    const std::string_view name = queue[next];
    if (name == ancestor) return true;
    if (!seen.insert(AV(name)).second) continue;
    if (const SchemaDefinition* def = FindType(name)) {
      for (const std::string& parent : def->sub_class_of) {
        queue.push_back(NormalizeSchemaTypeView(parent));
      }
    }
  }
  return false;
}

void Vocabulary::AppendAncestors(std::string_view type,
                                 std::vector<std::string_view>* out) const {
  type = NormalizeSchemaTypeView(type);
  if (type.empty()) return;
  const size_t start = out->size();
  out->push_back(type);
  // out grows while it is scanned, so the loop indexes instead of iterating, and only names
  // appended by this call are searched for duplicates. The views point into this Vocabulary's
  // strings and into `type`, so out must not outlive either.
  for (size_t next = start; next < out->size(); ++next) {
    const SchemaDefinition* def = FindType((*out)[next]);
    if (def == nullptr) continue;
    for (const std::string& parent : def->sub_class_of) {
      const std::string_view name = NormalizeSchemaTypeView(parent);
      if (name.empty()) continue;
      if (std::find(out->begin() + start, out->end(), name) == out->end()) {
        out->push_back(name);
      }
    }
  }
}

namespace {

// The normalised name of a domain reference: a string, or an object's "@id".
std::string_view ReferenceName(const json& ref) {
  if (ref.is_string()) return NormalizeSchemaTypeView(ref.get_ref<const std::string&>());
  if (ref.is_object()) {
    const auto id = ref.find("@id");
    if (id != ref.end() && id->is_string()) {
      return NormalizeSchemaTypeView(id->get_ref<const std::string&>());
    }
  }
  // Any other reference gives an empty name, which callers skip.
  return {};
}

}  // namespace

bool Vocabulary::TypeMatchesDomainIncludes(std::string_view type,
                                           std::span<const json> references) const {
  for (const json& ref : references) {
    const std::string_view name = ReferenceName(ref);
    // The first reference that `type` equals or descends from decides; an empty span gives false.
    if (!name.empty() && TypeIsOrSubclassOf(type, name)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Decoding

namespace {

// Adds one "@graph" node (holding only the members read below) to the maps.
void IngestNode(json& node, SchemaTypeMap* types, SchemaPropertyMap* properties) {
  const auto id_it = node.find("@id");
  if (id_it == node.end() || !id_it->is_string()) return;
  std::string& id = id_it->get_ref<std::string&>();
  // Nodes whose "@id" normalises to nothing are skipped. A later node with the same key replaces
  // the earlier one in each map.
  const std::string key = NormalizeSchemaType(id);
  if (key.empty()) return;
  const bool is_class = TypeContains(node, "Class");
  const bool is_property = TypeContains(node, "Property");
  if (!is_class && !is_property) return;
  std::string label = LabelOf(node, key);
  if (is_class) {
    SchemaDefinition def;
    // A node typed as both class and property lands in both maps. The class gets copies so that
    // the property can take the moved originals.
    def.id = is_property ? id : std::move(id);
    def.label = is_property ? label : std::move(label);
    if (const auto sub = node.find("rdfs:subClassOf"); sub != node.end()) {
      def.sub_class_of = ClassReferences(*sub);
    }
    types->insert_or_assign(key, std::move(def));
  }
  if (is_property) {
    SchemaProperty prop;
    prop.id = std::move(id);
    prop.label = std::move(label);
    prop.domain_includes = ReferenceList(&node, "schema:domainIncludes");
    prop.range_includes = ReferenceList(&node, "schema:rangeIncludes");
    properties->insert_or_assign(key, std::move(prop));
  }
}

// Only these members survive streaming, so a member newly read in IngestNode must also be listed
// here.
bool IsNodeMemberOfInterest(std::string_view key) {
  return key == "@id" || key == "@type" || key == "rdfs:label" || key == "rdfs:subClassOf" ||
         key == "schema:domainIncludes" || key == "schema:rangeIncludes";
}

// Streams the vocabulary file: only the members of "@graph" nodes that
// ingestion reads are kept (as small JSON values); the long comments and
// everything else are dropped as they are read, so no document tree of the
// whole file is ever built. Syntax is still checked to the last byte.
class VocabularyReader : public nlohmann::json_sax<json> {
 public:
  // kAbsent means no "@graph" member, kNull means its value was null, kNotList means another
  // scalar or an object, and kList means an array.
  enum class Graph { kAbsent, kNull, kNotList, kList };

  bool null() override { return Value(json(nullptr)); }
  bool boolean(bool v) override { return Value(json(v)); }
  bool number_integer(number_integer_t v) override { return Value(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Value(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return Value(json(v)); }
  bool string(string_t& v) override { return Value(json(std::move(v))); }
  bool binary(binary_t&) override { return Value(json(nullptr)); }

  bool start_object(std::size_t) override { return Open(json::object()); }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  // depth_ counts open containers: the top object's keys arrive at depth 1, "@graph" elements open
  // at 2, and node keys arrive at 3. Keys inside a captured member go to capture_key_ for Attach.
  bool key(string_t& key) override {
    if (!capture_.empty()) {
      capture_key_ = std::move(key);
    } else if (depth_ == 1 && top_is_object_) {
      pending_ = key == "@graph" ? Pending::kGraph : Pending::kNone;
    } else if (in_node_ && depth_ == 3 && IsNodeMemberOfInterest(key)) {
      pending_ = Pending::kMember;
      member_key_ = std::move(key);
    } else {
      pending_ = Pending::kNone;
    }
    return true;
  }

  // Returning false stops sax_parse, which then returns false, and DecodeVocabulary reports the
  // stored message.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = JsonErrorText(e);
    return false;
  }

  const std::string& error() const { return error_; }
  bool top_is_object() const { return top_is_object_; }
  Graph graph() const { return graph_; }
  size_t graph_elements() const { return graph_elements_; }
  SchemaTypeMap& types() { return types_; }
  SchemaPropertyMap& properties() { return properties_; }

 private:
  enum class Pending { kNone, kGraph, kMember };

  // A scalar, or a container about to be filled.
  bool Value(json v) {
    if (!capture_.empty()) {
      Attach(std::move(v));
      return true;
    }
    if (depth_ == 0) return true;  // a scalar document: not an object
    // Scalar elements of "@graph" are counted too, so a list of only scalars is non-empty even
    // though it adds no entries.
    if (depth_ == 2 && graph_open_) ++graph_elements_;
    if (pending_ == Pending::kGraph) {
      graph_ = v.is_null() ? Graph::kNull : Graph::kNotList;
    } else if (pending_ == Pending::kMember) {
      node_[member_key_] = std::move(v);
    }
    pending_ = Pending::kNone;
    return true;
  }

  bool Open(json container) {
    const bool is_object = container.is_object();
    if (!capture_.empty()) {
      capture_.push_back(Attach(std::move(container)));
    } else if (depth_ == 0) {
      top_is_object_ = is_object;
    } else if (pending_ == Pending::kGraph) {
      // A repeated "@graph" replaces the earlier one.
      types_.clear();
      properties_.clear();
      graph_elements_ = 0;
      graph_ = is_object ? Graph::kNotList : Graph::kList;
      graph_open_ = !is_object;
    } else if (pending_ == Pending::kMember) {
      json& slot = node_[member_key_];
      slot = std::move(container);
      // The member's slot becomes the root of a capture. Everything inside it is copied until the
      // matching Close empties the stack.
      capture_.push_back(&slot);
    } else if (depth_ == 2 && graph_open_) {
      ++graph_elements_;
      if (is_object) {
        in_node_ = true;
        node_ = json::object();
      }
    }
    pending_ = Pending::kNone;
    ++depth_;
    return true;
  }

  bool Close() {
    --depth_;
    if (!capture_.empty()) {
      capture_.pop_back();
    } else if (depth_ == 2 && in_node_) {
      IngestNode(node_, &types_, &properties_);
      in_node_ = false;
    } else if (depth_ == 1 && graph_open_) {
      graph_open_ = false;
    }
    return true;
  }

  // Adds `v` to the innermost captured container; returns where it landed.
  json* Attach(json v) {
    json& parent = *capture_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json& slot = parent[capture_key_];
    slot = std::move(v);
    return &slot;
  }

  int depth_ = 0;  // containers open
  bool top_is_object_ = false;
  Pending pending_ = Pending::kNone;
  Graph graph_ = Graph::kAbsent;
  bool graph_open_ = false;
  size_t graph_elements_ = 0;
  bool in_node_ = false;
  json node_;
  std::string member_key_;
  std::vector<json*> capture_;  // containers being filled, innermost last
  std::string capture_key_;
  std::string error_;
  SchemaTypeMap types_;
  SchemaPropertyMap properties_;
};

}  // namespace

absl::StatusOr<std::unique_ptr<Vocabulary>> DecodeVocabulary(std::string_view bytes) {
  VocabularyReader reader;
  bool parsed;
  try {
    parsed = json::sax_parse(bytes.begin(), bytes.end(), &reader);
  } catch (const json::exception& e) {
    return absl::InvalidArgumentError(absl::StrFormat("decode vocabulary: %s", JsonErrorText(e)));
  }
  if (!parsed) {
    return absl::InvalidArgumentError(absl::StrFormat("decode vocabulary: %s", reader.error()));
  }
  // Checks run in this order: syntax, then an object at the top, then a "@graph" list with at
  // least one element. An absent, null or empty "@graph" shares one message.
  if (!reader.top_is_object()) {
    return absl::InvalidArgumentError("decode vocabulary: expected a JSON object");
  }
  switch (reader.graph()) {
    case VocabularyReader::Graph::kAbsent:
    case VocabularyReader::Graph::kNull:
      return absl::InvalidArgumentError("vocabulary @graph is empty");
    case VocabularyReader::Graph::kNotList:
      return absl::InvalidArgumentError("decode vocabulary: @graph is not a list");
    case VocabularyReader::Graph::kList:
      break;
  }
  if (reader.graph_elements() == 0) return absl::InvalidArgumentError("vocabulary @graph is empty");
  return std::make_unique<Vocabulary>(std::move(reader.types()), std::move(reader.properties()),
                                      /*incomplete=*/false);
}

absl::StatusOr<std::unique_ptr<Vocabulary>> DecodeContextVocabulary(std::string_view bytes) {
  absl::StatusOr<json> parsed = ParseJson(bytes);
  if (!parsed.ok()) return Wrap(parsed.status(), "failed to decode schema.org context");
  const json& doc = *parsed;
  if (!doc.is_object()) {
    return absl::InvalidArgumentError(
        "failed to decode schema.org context: expected a JSON object");
  }
  SchemaTypeMap types;
  SchemaPropertyMap properties;
  const auto ctx = doc.find("@context");
  // A missing or non-object "@context" still succeeds, with empty maps.
  if (ctx != doc.end() && ctx->is_object()) {
    // A string "@vocab" replaces this base for "schema:" ids; the "@vocab" entry itself is skipped
    // as an "@" term.
    std::string base = "http://schema.org/";
    if (const auto vocab = ctx->find("@vocab"); vocab != ctx->end() && vocab->is_string()) {
      base = vocab->get<std::string>();
    }
    for (const auto& [term, definition] : ctx->items()) {
      if (term.starts_with("@") || !definition.is_object()) continue;
      const auto id_it = definition.find("@id");
      if (id_it == definition.end() || !id_it->is_string()) continue;
      const std::string& id = id_it->get_ref<const std::string&>();
      std::string name;
      std::string full_id;
      if (id.starts_with("schema:")) {
        name = id.substr(7);
        full_id = base + name;
      } else if (id.starts_with("http://schema.org/") || id.starts_with("https://schema.org/")) {
        name = NormalizeSchemaType(id);
        full_id = id;
      } else {
        continue;
      }
      if (name.empty()) continue;
      // A capital first letter makes a type and anything else a property. The context carries no
      // subclass or domain data, which is why the vocabulary is marked incomplete.
      if (name[0] >= 'A' && name[0] <= 'Z') {
        SchemaDefinition def;
        def.id = std::move(full_id);
        def.label = term;
        types.insert_or_assign(std::move(name), std::move(def));
      } else {
        SchemaProperty prop;
        prop.id = std::move(full_id);
        prop.label = term;
        properties.insert_or_assign(std::move(name), std::move(prop));
      }
    }
  }
  return std::make_unique<Vocabulary>(std::move(types), std::move(properties),
                                      /*incomplete=*/true);
}

// ---------------------------------------------------------------------------
// Locations

std::string VocabCachePath() {
  // XDG_CACHE_HOME counts only when absolute; otherwise $HOME/.cache is used, then TMPDIR, then
  // /tmp. For example, HOME=/h gives "/h/.cache/orbisk/schemaorg-all-https.jsonld".
  std::string dir = Getenv("XDG_CACHE_HOME");
  if (!dir.empty() && dir[0] != '/') dir.clear();
  if (dir.empty()) {
    const std::string home = Getenv("HOME");
    if (!home.empty()) dir = absl::StrCat(home, "/.cache");
  }
  if (dir.empty()) {
    dir = Getenv("TMPDIR");
    if (dir.empty()) dir = "/tmp";
  }
  return dir + "/orbisk/schemaorg-all-https.jsonld";
}

std::string SchemaOrgBaseURL() {
  std::string url = Getenv("ORBISK_SCHEMA_ORG_URL");
  if (url.empty()) url = std::string(kDefaultBaseURL);
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

// ---------------------------------------------------------------------------
// Registry

Registry::Registry(RegistryOptions options) : options_(std::move(options)) {}

// When set, the clock option replaces real time for every freshness and failure check.
absl::Time Registry::Now() const { return options_.clock ? options_.clock() : orbisk::Now(); }

absl::Duration Registry::FreshnessLimit() const {
  // A zero fetch_interval means the 24-hour default.
  return options_.fetch_interval == absl::ZeroDuration() ? absl::Hours(24)
                                                         : options_.fetch_interval;
}

std::string Registry::CachePath() const {
  return options_.cache_path.empty() ? VocabCachePath() : options_.cache_path;
}

std::string Registry::BaseURL() const {
  if (options_.base_url.empty()) return SchemaOrgBaseURL();
  std::string url = options_.base_url;
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

bool Registry::IsLoaded() const {
  absl::ReaderMutexLock lock(&mu_);
  return loaded_;
}

bool Registry::IsIncomplete() const {
  absl::ReaderMutexLock lock(&mu_);
  return incomplete_;
}

absl::Time Registry::LastFetch() const {
  absl::ReaderMutexLock lock(&mu_);
  return last_fetch_;
}

std::shared_ptr<const Vocabulary> Registry::Snapshot() const {
  absl::ReaderMutexLock lock(&mu_);
  // Returning a shared_ptr copy lets callers query without the lock while Install swaps in a new
  // vocabulary.
  return vocabulary_;
}

namespace {
const Vocabulary& EmptyVocabulary() {
  static const Vocabulary* empty = new Vocabulary({}, {}, /*incomplete=*/false);
  return *empty;
}
}  // namespace

bool Registry::TypeIsOrSubclassOf(std::string_view type, std::string_view ancestor) const {
  const std::shared_ptr<const Vocabulary> vocabulary = Snapshot();
  // Before anything loads, queries use an empty vocabulary, where only identical normalised names
  // match.
  return (vocabulary ? *vocabulary : EmptyVocabulary()).TypeIsOrSubclassOf(type, ancestor);
}

bool Registry::TypeMatchesDomainIncludes(std::string_view type,
                                         std::span<const json> references) const {
  const std::shared_ptr<const Vocabulary> vocabulary = Snapshot();
  return (vocabulary ? *vocabulary : EmptyVocabulary())
      .TypeMatchesDomainIncludes(type, references);
}

absl::StatusOr<Registry::VocabularyBytes> Registry::LoadVocabularyBytes(
    const std::string& cache_path) const {
  const CacheFileInfo cache = StatCacheFile(cache_path);
  // With the 24-hour limit, a cache written 25 hours ago is not read here, but it may still serve
  // below if the download fails.
  if (cache.non_empty && Now() - cache.modified < FreshnessLimit()) {
    absl::StatusOr<std::string> bytes = ReadFile(cache_path);
    if (bytes.ok()) return VocabularyBytes{*std::move(bytes), false};
    // An unreadable cache file counts as missing.
  }
  absl::StatusOr<Download> download =
      Get(BaseURL() + std::string(kVocabularyPath), options_.vocabulary_timeout,
          options_.max_download_bytes);
  if (!download.ok()) {
    if (cache.non_empty) {
      absl::StatusOr<std::string> bytes = ReadFile(cache_path);
      // A failed exchange falls back to the cache whatever its age; a completed exchange with a
      // non-200 status does not.
      if (bytes.ok() && !bytes->empty()) return VocabularyBytes{*std::move(bytes), false};
    }
    return Wrap(download.status(), "fetch vocabulary");
  }
  if (download->status != 200) {
    return absl::UnavailableError(absl::StrFormat("fetch vocabulary: status %d", download->status));
  }
  // downloaded=true marks bytes that LoadDefinitions may write back to the cache once they decode.
  return VocabularyBytes{std::move(download->body), true};
}

bool Registry::Install(std::shared_ptr<const Vocabulary> vocabulary) {
  // The time is read before locking. A complete, still-fresh vocabulary is kept, so when
  // concurrent loaders race, the later result is discarded and false tells the caller not to log.
  const absl::Time now = Now();
  absl::MutexLock lock(&mu_);
  if (loaded_ && !incomplete_ && now - last_fetch_ < FreshnessLimit()) return false;
  incomplete_ = vocabulary->incomplete();
  vocabulary_ = std::move(vocabulary);
  loaded_ = true;
  last_fetch_ = now;
  return true;
}

absl::Status Registry::LoadDefinitions(bool* attempted, VocabularySource source) {
  if (attempted != nullptr) *attempted = false;
  {
    absl::ReaderMutexLock lock(&mu_);
    // An incomplete fallback vocabulary also counts as loaded, so it is kept until the freshness
    // limit passes. Offline callers accept any loaded vocabulary.
    if (loaded_ && (source == VocabularySource::kOffline || Now() - last_fetch_ < FreshnessLimit())) {
      return absl::OkStatus();
    }
    // While nothing is loaded, a recent failure is returned as-is until retry_after_failure has
    // passed.
    if (!loaded_ && Now() - last_failure_ < options_.retry_after_failure) {
      return last_failure_error_;
    }
  }
  // The lock is released before loading, so concurrent callers may load in parallel; Install
  // decides which result stays.
  if (attempted != nullptr) *attempted = true;
  // Both sources failing is remembered, so that a burst of callers does not
  // repeat the same failing downloads.
  auto remember = [this](absl::Status status) {
    if (!status.ok()) {
      absl::MutexLock lock(&mu_);
      last_failure_ = Now();
      last_failure_error_ = status;
    }
    return status;
  };
  const std::string cache_path = CachePath();
  if (source == VocabularySource::kOffline) return remember(LoadOffline(cache_path));
  absl::StatusOr<VocabularyBytes> bytes = LoadVocabularyBytes(cache_path);
  absl::StatusOr<std::unique_ptr<Vocabulary>> decoded =
      bytes.ok() ? DecodeVocabulary(bytes->bytes) : bytes.status();
  // After a failed or undecodable download, the built-in copy is tried, then jsonldcontext; only
  // the context's failure is remembered.
  if (!decoded.ok()) {
    if (ApplyBuiltinFallback(cache_path)) return absl::OkStatus();
    return remember(ApplyContextFallback(decoded.status()));
  }
  // Only a download that decoded refreshes the cache file: a broken body
  // must not be served as a fresh vocabulary for the next day.
  if (bytes->downloaded) WriteCacheFile(cache_path, bytes->bytes);
  const size_t type_count = (*decoded)->types().size();
  const size_t property_count = (*decoded)->properties().size();
  if (Install(std::shared_ptr<const Vocabulary>(*std::move(decoded)))) {
    Logf("Loaded schema.org vocabulary: %d types, %d properties", type_count, property_count);
  }
  return absl::OkStatus();
}

absl::Status Registry::LoadOffline(const std::string& cache_path) {
  // Offline loading never touches the network: the cache file is used whatever its age, then the
  // built-in copy.
  if (StatCacheFile(cache_path).non_empty) {
    absl::StatusOr<std::string> bytes = ReadFile(cache_path);
    if (bytes.ok()) {
      absl::StatusOr<std::unique_ptr<Vocabulary>> decoded = DecodeVocabulary(*bytes);
      if (decoded.ok()) {
        // Install may decline when a fresh complete vocabulary is already present; the call
        // succeeds either way.
        Install(std::shared_ptr<const Vocabulary>(*std::move(decoded)));
        return absl::OkStatus();
      }
    }
  }
  if (ApplyBuiltinFallback(cache_path)) return absl::OkStatus();
  return absl::UnavailableError("no schema.org vocabulary available offline");
}

bool Registry::ApplyBuiltinFallback(const std::string& cache_path) {
  if (options_.builtin.empty()) return false;
  absl::StatusOr<std::unique_ptr<Vocabulary>> decoded = DecodeVocabulary(options_.builtin);
  if (!decoded.ok()) return false;
  // Kept for later runs without a network, marked stale so that a run with
  // one still fetches the current release.
  WriteCacheFile(cache_path, options_.builtin);
  MarkStale(cache_path);
  const size_t type_count = (*decoded)->types().size();
  const size_t property_count = (*decoded)->properties().size();
  if (Install(std::shared_ptr<const Vocabulary>(*std::move(decoded)))) {
    Logf("Loaded the built-in schema.org vocabulary: %d types, %d properties", type_count,
         property_count);
  }
  // True whenever the built-in copy decoded, even if Install kept the current vocabulary.
  return true;
}

absl::Status Registry::ApplyContextFallback(const absl::Status& cause) {
  Logf("Warning: schema.org bulk vocabulary unavailable (%s); using jsonldcontext fallback",
       cause.message());
  // Uses its own timeout and status check; DecodeContextVocabulary marks the result incomplete.
  absl::StatusOr<Download> download =
      Get(BaseURL() + std::string(kContextPath), options_.context_timeout,
          options_.max_download_bytes);
  if (!download.ok()) return Wrap(download.status(), "failed to fetch schema.org context");
  if (download->status != 200) {
    return absl::UnavailableError(
        absl::StrFormat("failed to fetch schema.org context: status %d", download->status));
  }
  ASSIGN_OR_RETURN(std::unique_ptr<Vocabulary> vocabulary,
                   DecodeContextVocabulary(download->body));
  const size_t type_count = vocabulary->types().size();
  const size_t property_count = vocabulary->properties().size();
  if (Install(std::shared_ptr<const Vocabulary>(std::move(vocabulary)))) {
    Logf("Loaded %d schema types and %d properties from jsonldcontext fallback", type_count,
         property_count);
  }
  return absl::OkStatus();
}

// ---------------------------------------------------------------------------
// Process-wide registry

Registry& GetRegistry() {
  // Constructed on first call with default options and never destroyed; static local
  // initialisation makes that first call thread-safe.
  static Registry* registry = new Registry();
  return *registry;
}

absl::Status LoadDefinitions() { return GetRegistry().LoadDefinitions(); }

bool IsIncomplete() { return GetRegistry().IsIncomplete(); }

bool TypeIsOrSubclassOf(std::string_view type, std::string_view ancestor) {
  return GetRegistry().TypeIsOrSubclassOf(type, ancestor);
}

bool TypeMatchesDomainIncludes(std::string_view type, std::span<const json> references) {
  return GetRegistry().TypeMatchesDomainIncludes(type, references);
}

}  // namespace orbisk::analysis
