// The properties commands: list, create, use, default.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "app/app_service.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/frame.h"
#include "cli/render.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "encoding/csv.h"
#include "encoding/record.h"
#include "storage/queries.h"
#include "storage/settings.h"
#include "url/user_info.h"

namespace orbisk::cli {
namespace {

// One line of `properties list`.
struct PropRow {
  int64_t id = 0;
  std::string name;
  std::string url;
  bool is_default = false;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("ID", &PropRow::id, "id", encoding::kNoFlags, "id"),
      encoding::MakeField("Name", &PropRow::name, "name", encoding::kNoFlags, "name"),
      encoding::MakeField("URL", &PropRow::url, "url", encoding::kNoFlags, "url"),
      encoding::MakeField("IsDefault", &PropRow::is_default, "is_default", encoding::kNoFlags,
                          "is_default"));
};


// Reads an integer the way the property id argument has always been read:
// leading white space skipped, one optional sign, an optional 0b, 0o or 0x
// prefix (a bare leading 0 means octal), then digits (and `_` separators)
// up to the first character that cannot continue the number; the rest of
// the text is ignored. Errors: "unexpected EOF", "expected integer", and
// "strconv.ParseInt: parsing "<token>": invalid syntax" or "... value out
// of range" for a token that is not a number.
absl::Status ScanInt64(std::string_view text, int64_t* out) {
  size_t i = 0;
  while (i < text.size()) {
    DecodedRune r = DecodeRune(text.substr(i));
    if (!IsSpace(r.rune)) break;
    i += r.size;
  }
  const size_t start = i;
  if (i == text.size()) return absl::InvalidArgumentError("unexpected EOF");
  if (text[i] == '+' || text[i] == '-') ++i;
  std::string_view digits = "0123456789_";
  bool have_digits = false;
  if (i < text.size() && text[i] == '0') {
    ++i;
    have_digits = true;
    digits = "01234567_";
    if (i < text.size()) {
      switch (text[i]) {
        case 'b': case 'B': digits = "01_"; ++i; break;
        case 'o': case 'O': ++i; break;
        case 'x': case 'X': digits = "0123456789aAbBcCdDeEfF_"; ++i; break;
        default: break;
      }
    }
  }
  if (!have_digits) {
    if (i == text.size()) return absl::InvalidArgumentError("unexpected EOF");
    if (digits.find(text[i]) == std::string_view::npos) {
      return absl::InvalidArgumentError("expected integer");
    }
  }
  while (i < text.size() && digits.find(text[i]) != std::string_view::npos) ++i;
  const std::string_view token = text.substr(start, i - start);
  const NumError error = ParseInteger(token, 64, out);
  if (error == NumError::kNone) return absl::OkStatus();
  return absl::InvalidArgumentError(
      absl::StrFormat("strconv.ParseInt: parsing %s: %s", Quote(token),
                      error == NumError::kRange ? "value out of range" : "invalid syntax"));
}

}  // namespace

absl::Status RunPropertiesList(Command& cmd) {
  cmd.AddOutputFlag();
  cmd.Parse();
  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  ASSIGN_OR_RETURN(std::vector<storage::Property> properties,
                   set.q->ListProperties(cmd.context()));
  ASSIGN_OR_RETURN(const int64_t default_id, cmd.DefaultPropertyID(*set.db));

  std::vector<PropRow> rows;
  rows.reserve(properties.size());
  for (storage::Property& p : properties) {
    rows.push_back({p.id, std::move(p.name), std::move(p.url), default_id != 0 && p.id == default_id});
  }
  ListLayout<PropRow> layout;
  layout.csv_header = {"id", "name", "url", "is_default"};
  layout.csv_row = [](const PropRow& r) {
    return std::vector<std::string>{encoding::CsvCell(r.id), r.name, r.url,
                                    encoding::CsvCell(r.is_default)};
  };
  layout.table_line = [](const PropRow& r) {
    return absl::StrFormat("%s %d\t%s\t%s\n", r.is_default ? "*" : " ", r.id, r.name, r.url);
  };
  layout.table_empty = "No properties found.\n";
  RETURN_IF_ERROR(PrintList(cmd.output_format(), rows, layout));
  return absl::OkStatus();
}

namespace {

// What `properties create` prints in JSON and YAML.
struct CreatedProp {
  int64_t id = 0;
  std::string name;
  std::string url;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("ID", &CreatedProp::id, "id", encoding::kNoFlags, "id"),
      encoding::MakeField("Name", &CreatedProp::name, "name", encoding::kNoFlags, "name"),
      encoding::MakeField("URL", &CreatedProp::url, "url", encoding::kNoFlags, "url"));
};

// The failure of `properties create`. A URL that is already registered is
// named with the property that has it; the database's text follows.
absl::Status CreateError(const Command& cmd, const storage::Queries& q, const std::string& url,
                         const absl::Status& status) {
  if (!absl::StrContains(status.message(), "UNIQUE constraint failed: properties.uuid")) {
    return status;
  }
  absl::StatusOr<std::vector<storage::Property>> all = q.ListProperties(cmd.context());
  if (all.ok()) {
    for (const storage::Property& p : *all) {
      if (TrimSpace(p.url) != url) continue;
      return WithHint(
          Wrap(status, absl::StrFormat("property URL %s is already registered as property %d "
                                       "(%s)",
                                       url, p.id, Quote(p.name))),
          absl::StrFormat("Use that property (orbisk properties use %d), or give another URL.",
                          p.id));
    }
  }
  return WithHint(Wrap(status, absl::StrFormat("property URL %s is already registered", url)),
                  "orbisk properties list shows the properties.");
}

}  // namespace

absl::Status RunPropertiesCreate(Command& cmd) {
  std::string* name_flag = cmd.flags().String("name", "", "Property name");
  std::string* url_flag = cmd.flags().String("url", "", "Property URL");
  cmd.AddOutputFlag();
  cmd.Parse();
  const std::vector<std::string>& args = cmd.Args();
  std::string name(TrimSpace(*name_flag));
  const bool name_from_args = name.empty() && !args.empty();
  if (name_from_args) name = std::string(TrimSpace(args[0]));
  std::string url(TrimSpace(*url_flag));
  const bool url_from_args = url.empty() && args.size() >= 2;
  if (url_from_args) url = std::string(TrimSpace(args[1]));
  if (name.empty() || url.empty()) {
    return UsageError(
        "orbisk properties create: name and url are required (--name/--url or two arguments)");
  }
  // The first argument is the name and the second the URL; a word whose
  // place an option took is one too many.
  if (!name_from_args && !args.empty()) cmd.RejectArgument(args[0]);
  if (!url_from_args && args.size() >= 2) cmd.RejectArgument(args[1]);

  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  std::unique_ptr<app::AppService> service =
      app::NewAppService(/*app=*/nullptr, /*emitter=*/nullptr, set.q.get(), set.db.get());
  absl::StatusOr<storage::Property> created_row = service->CreateProperty(name, url);
  if (!created_row.ok()) return CreateError(cmd, *set.q, url, created_row.status());
  const storage::Property& property = *created_row;
  const CreatedProp created =
      MaskSecrets(CreatedProp{property.id, property.name, property.url});
  std::string out;
  switch (cmd.output_format()) {
    case OutputFormat::kJSON:
      out = RenderJSON(created);
      break;
    case OutputFormat::kYAML:
      out = RenderYAML(created);
      break;
    case OutputFormat::kCSV:
    case OutputFormat::kTable:
      out = absl::StrFormat("Created property %d: %s (%s)\n", created.id,
                            TableCell(created.name), TableCell(created.url));
      break;
  }
  return WriteStdout(out);
}

absl::Status RunPropertiesUse(Command& cmd) {
  int64_t* id_flag = cmd.flags().Int64("id", 0, "Property ID to set as default");
  cmd.Parse();
  int64_t id = *id_flag;
  if (id != 0 && !cmd.Args().empty()) cmd.RejectArgument(cmd.Args().front());
  if (id == 0 && !cmd.Args().empty()) {
    const std::string& arg = cmd.Args().front();
    absl::Status scanned = ScanInt64(arg, &id);
    if (!scanned.ok()) {
      return absl::InvalidArgumentError(
          absl::StrFormat("invalid property id %s: %s", Quote(arg), scanned.message()));
    }
  }
  if (id == 0) return UsageError("orbisk properties use: property id is required");

  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  absl::StatusOr<storage::Property> property = set.q->GetProperty(cmd.context(), id);
  if (!property.ok()) return GetPropertyError(id, property.status());
  RETURN_IF_ERROR(storage::SetCLIDefaultPropertyID(cmd.context(), set.db.get(), id));
  RETURN_IF_ERROR(WriteStdout(absl::StrFormat("Default property set to %d\n", id)));
  return absl::OkStatus();
}

absl::Status RunPropertiesDefault(Command& cmd) {
  cmd.Parse();
  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  ASSIGN_OR_RETURN(const int64_t id, cmd.DefaultPropertyID(*set.db));
  if (id == 0) {
    RETURN_IF_ERROR(WriteStdout("No default property set.\n"));
  } else {
    absl::StatusOr<storage::Property> property = set.q->GetProperty(cmd.context(), id);
    if (!property.ok()) return DefaultPropertyError(id, property.status());
    RETURN_IF_ERROR(WriteStdout(absl::StrFormat("Default property: %d\t%s\t%s\n", property->id,
                                                TableCell(property->name),
                                                TableCell(url::MaskUserInfo(property->url)))));
  }
  return absl::OkStatus();
}

}  // namespace orbisk::cli
