/*
 * Reads and writes JSON settings documents kept one per key in the app_settings table. ReadValue
 * fetches a key's text through a leased connection and a cached select, and ReadSetting decodes
 * that text into a record the caller has already set to its defaults. Each getter resets its
 * outputs, returns early without a database or a property id, then copies the record out. Each
 * setter encodes its record first and then upserts it. UpdatePropertyCompetitors reads, edits and
 * writes the list inside one transaction, and commits only when all three steps succeed.
 */
#include "storage/settings.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "common/absl_view.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "encoding/json.h"
#include "url/keys.h"

namespace orbisk::storage {

namespace {

// Record under cli_default_property, with property_id as its only field.
struct CLIDefaultProperty {
  int64_t property_id = 0;

  static constexpr std::string_view kRecordName = "cliDefaultProperty";
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("PropertyID", &CLIDefaultProperty::property_id, "property_id"));
};

// Robots.txt record for one property; only this file's getter and setter use it.
struct PropertyRobotsConfig {
  std::string content;
  std::string fetched_at;

  static constexpr std::string_view kRecordName = "propertyRobotsConfig";
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("Content", &PropertyRobotsConfig::content, "content"),
      encoding::MakeField("FetchedAt", &PropertyRobotsConfig::fetched_at, "fetched_at"));
};

constexpr std::string_view kSelectSetting = "SELECT value_json FROM app_settings WHERE key = ?";
// ON CONFLICT(key) requires a unique constraint on key, so each key has at most one row and a
// second write replaces value_json in place.
constexpr std::string_view kUpsertSetting =
    "INSERT INTO app_settings (key, value_json) VALUES (?, ?) "
    "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json";

// For example, prefix "property_competitors:" with id 42 gives "property_competitors:42"; a
// negative id keeps its minus sign.
std::string PropertyKey(std::string_view prefix, int64_t property_id) {
  return absl::StrCat(AV(prefix), property_id);
}

// A null context means no cancellation, so the result is OK; otherwise it is the context's own
// error.
absl::Status ContextError(const ContextPtr& ctx) {
  return ctx != nullptr ? ctx->Err() : absl::OkStatus();
}

// The stored document of `key`; nullopt for no row, NULL or the empty text.
absl::StatusOr<std::optional<std::string>> ReadValue(const ContextPtr& ctx, Database* db,
                                                     std::string_view key) {
  RETURN_IF_ERROR(ContextError(ctx));
  ASSIGN_OR_RETURN(Lease lease, db->Acquire(ctx));
  ASSIGN_OR_RETURN(Statement * stmt, lease->Cached(kSelectSetting));
  RETURN_IF_ERROR(stmt->BindText(1, key));
  ASSIGN_OR_RETURN(bool row, stmt->Step());
  // A missing row is not an error: the result is OK with no value, so the caller keeps its
  // defaults.
  if (!row) return std::optional<std::string>();
  std::optional<std::string> value = stmt->ColumnOptionalText(0);
  // An empty stored text counts as absent, for the same reason.
  if (value.has_value() && value->empty()) value.reset();
  return value;
}

// Reads and decodes `key` into *out, which holds the default on entry.
// Sets *decoded when a document was decoded without error.
template <class T>
absl::Status ReadSetting(const ContextPtr& ctx, Database* db, std::string_view key, T* out,
                         bool* decoded) {
  *decoded = false;
  // The text is decoded straight into the caller's record, so a missing document leaves the
  // defaults untouched.
  absl::StatusOr<std::optional<std::string>> text = ReadValue(ctx, db, key);
  if (!text.ok()) return text.status();
  if (!text->has_value()) return absl::OkStatus();
  RETURN_IF_ERROR(encoding::FromJSON(**text, out));
  *decoded = true;
  return absl::OkStatus();
}

}  // namespace


std::string NormalizeJsonldValidationMode(std::string_view mode) {
  // "  Google " and "GOOGLE" both give "google"; "", "strict " and any other value give "strict".
  return ToLowerUnicode(TrimSpace(mode)) == "google" ? "google" : "strict";
}

absl::Status GetCLIDefaultPropertyID(const ContextPtr& ctx, Database* db, int64_t* out) {
  *out = 0;
  if (db == nullptr) return absl::OkStatus();
  CLIDefaultProperty value;
  bool decoded = false;
  // The status is not returned at once, so *out still receives the record's id (0 by default)
  // before any error is passed back.
  absl::Status status = ReadSetting(ctx, db, kCLIDefaultPropertyKey, &value, &decoded);
  *out = value.property_id;
  return status;
}

absl::Status SetCLIDefaultPropertyID(const ContextPtr& ctx, Database* db, int64_t id) {
  if (db == nullptr) return absl::OkStatus();
  RETURN_IF_ERROR(ContextError(ctx));
  // The document is encoded before a connection is leased, so the lease covers only the bind and
  // the exec.
  const std::string doc = encoding::ToJSON(CLIDefaultProperty{id});
  ASSIGN_OR_RETURN(Lease lease, db->Acquire(ctx));
  ASSIGN_OR_RETURN(Statement * stmt, lease->Cached(kUpsertSetting));
  RETURN_IF_ERROR(stmt->BindAll(kCLIDefaultPropertyKey, doc));
  return stmt->Exec();
}

absl::Status GetPropertyCrawlConfig(const ContextPtr& ctx, Database* db, int64_t property_id,
                                    PropertyCrawlConfig* out) {
  *out = PropertyCrawlConfig();
  // Property id 0 stands for no property; the caller gets the default configuration.
  if (db == nullptr || property_id == 0) return absl::OkStatus();
  bool decoded = false;
  RETURN_IF_ERROR(ReadSetting(ctx, db, PropertyKey(kPropertyCrawlConfigKeyPrefix, property_id),
                              out, &decoded));
  // Only a decoded document is normalised. A stored document with no mode therefore reads
  // "strict", while the default keeps an empty mode.
  if (decoded) {
    out->scope = url::NormalizeCrawlScope(out->scope);
    out->jsonld_validation_mode = NormalizeJsonldValidationMode(out->jsonld_validation_mode);
  }
  return absl::OkStatus();
}

absl::Status GetPropertyCompetitors(const ContextPtr& ctx, Database* db, int64_t property_id,
                                    std::vector<PropertyCompetitor>* out) {
  out->clear();
  if (db == nullptr || property_id == 0) return absl::OkStatus();
  bool decoded = false;
  return ReadSetting(ctx, db, PropertyKey(kPropertyCompetitorsKeyPrefix, property_id), out,
                     &decoded);
}

absl::Status UpdatePropertyCompetitors(
    const ContextPtr& ctx, Database* db, int64_t property_id,
    const std::function<absl::Status(std::vector<PropertyCompetitor>&)>& edit) {
  if (db == nullptr || property_id == 0) return absl::OkStatus();
  RETURN_IF_ERROR(ContextError(ctx));
  const std::string key = PropertyKey(kPropertyCompetitorsKeyPrefix, property_id);
  // The immediate mode starts the transaction as a writer. Two concurrent updates then cannot both
  // read the same old list, where one would overwrite the other's edit.
  ASSIGN_OR_RETURN(Transaction tx, Transaction::Begin(db, Transaction::Mode::kImmediate, ctx));
  std::vector<PropertyCompetitor> list;
  {
    ASSIGN_OR_RETURN(Statement * stmt, tx.conn().Cached(kSelectSetting));
    RETURN_IF_ERROR(stmt->BindText(1, key));
    ASSIGN_OR_RETURN(bool row, stmt->Step());
    std::optional<std::string> text;
    if (row) text = stmt->ColumnOptionalText(0);
    // The select is reset before the upsert runs on the same connection, so it holds no open
    // cursor during the write.
    RETURN_IF_ERROR(stmt->Reset());
    // A malformed document returns its decoding error before `edit` runs, and nothing is
    // committed.
    if (text.has_value() && !text->empty()) RETURN_IF_ERROR(encoding::FromJSON(*text, &list));
  }
  // If `edit` fails, the function returns before the write and the stored list stays as it was.
  RETURN_IF_ERROR(edit(list));
  {
    ASSIGN_OR_RETURN(Statement * stmt, tx.conn().Cached(kUpsertSetting));
    // kEmptyNotNull stores an empty list as [] rather than null.
    RETURN_IF_ERROR(stmt->BindAll(key, encoding::ToJSON(list, encoding::kEmptyNotNull)));
    RETURN_IF_ERROR(stmt->Exec());
  }
  // Other connections see the new list only after this commit.
  return tx.Commit();
}

absl::Status GetPropertyMonitorBaseline(const ContextPtr& ctx, Database* db,
                                        int64_t property_id, MonitorBaseline* out) {
  *out = MonitorBaseline();
  if (db == nullptr || property_id == 0) return absl::OkStatus();
  bool decoded = false;
  return ReadSetting(ctx, db, PropertyKey(kPropertyMonitorBaselineKeyPrefix, property_id), out,
                     &decoded);
}

absl::Status GetPropertyRobotsFromStore(const ContextPtr& ctx, Database* db, int64_t property_id,
                                        std::string* content, std::string* fetched_at) {
  content->clear();
  fetched_at->clear();
  if (db == nullptr || property_id == 0) return absl::OkStatus();
  PropertyRobotsConfig value;
  bool decoded = false;
  // The status is kept for later, as in GetCLIDefaultPropertyID, so both outputs are filled before
  // any error is returned.
  absl::Status status = ReadSetting(
      ctx, db, PropertyKey(kPropertyRobotsTxtKeyPrefix, property_id), &value, &decoded);
  *content = std::move(value.content);
  *fetched_at = std::move(value.fetched_at);
  return status;
}

absl::Status SetPropertyMonitorBaseline(const ContextPtr& ctx, Database* db, int64_t property_id,
                                        const MonitorBaseline& baseline) {
  if (db == nullptr || property_id == 0) return absl::OkStatus();
  RETURN_IF_ERROR(ContextError(ctx));
  const std::string doc = encoding::ToJSON(baseline);
  ASSIGN_OR_RETURN(Lease lease, db->Acquire(ctx));
  ASSIGN_OR_RETURN(Statement * stmt, lease->Cached(kUpsertSetting));
  RETURN_IF_ERROR(
      stmt->BindAll(PropertyKey(kPropertyMonitorBaselineKeyPrefix, property_id), doc));
  return stmt->Exec();
}

absl::Status SetPropertyRobotsInStore(const ContextPtr& ctx, Database* db, int64_t property_id,
                                      std::string_view content, std::string_view fetched_at) {
  if (db == nullptr || property_id == 0) return absl::OkStatus();
  RETURN_IF_ERROR(ContextError(ctx));
  const std::string doc = encoding::ToJSON(
      PropertyRobotsConfig{std::string(content), std::string(fetched_at)});
  ASSIGN_OR_RETURN(Lease lease, db->Acquire(ctx));
  ASSIGN_OR_RETURN(Statement * stmt, lease->Cached(kUpsertSetting));
  RETURN_IF_ERROR(stmt->BindAll(PropertyKey(kPropertyRobotsTxtKeyPrefix, property_id), doc));
  return stmt->Exec();
}

absl::Status GetPropertyGoogleConnection(const ContextPtr& ctx, Database* db,
                                         int64_t property_id, int64_t* account_id) {
  *account_id = 0;
  if (db == nullptr || property_id == 0) return absl::OkStatus();
  PropertyGoogleConnectionConfig value;
  bool decoded = false;
  // Same pattern: the id (0 unless decoded) is written out before the status is returned.
  absl::Status status = ReadSetting(
      ctx, db, PropertyKey(kPropertyGoogleConnectionKeyPrefix, property_id), &value, &decoded);
  *account_id = value.google_account_id;
  return status;
}

absl::Status GetProxySettings(const ContextPtr& ctx, Database* db, bool* enabled,
                              std::string* list_url) {
  // The outputs get their defaults first, so every early return leaves the proxy disabled with the
  // built-in list address.
  ProxySettings value;
  *enabled = value.enabled;
  *list_url = value.list_url;
  if (db == nullptr) return absl::OkStatus();
  absl::StatusOr<std::optional<std::string>> text = ReadValue(ctx, db, kProxySettingsKey);
  if (!text.ok()) return text.status();
  if (!text->has_value()) return absl::OkStatus();
  absl::Status status = encoding::FromJSON(**text, &value);
  // An empty stored address falls back to the built-in one, but only after a successful decode.
  if (status.ok() && value.list_url.empty()) value.list_url = std::string(kDefaultProxyListURL);
  *enabled = value.enabled;
  *list_url = std::move(value.list_url);
  // Wrap adds the "decode proxy settings" prefix to a decoding error.
  return Wrap(status, "decode proxy settings");
}

std::string jsonldValidationMode(const ContextPtr& ctx, Database* db, int64_t property_id) {
  if (db == nullptr || property_id == 0) return "strict";
  PropertyCrawlConfig config;
  // Any read or decoding error is dropped, and the mode falls back to "strict".
  if (!GetPropertyCrawlConfig(ctx, db, property_id, &config).ok()) return "strict";
  // This is normalised again because a property with no stored row yields the default
  // configuration, whose mode is empty; that empty mode becomes "strict" here.
  return NormalizeJsonldValidationMode(config.jsonld_validation_mode);
}

}  // namespace orbisk::storage
