// The properties commands: list, create, use, default, configure, competitors.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "app/app_service.h"
#include "app/competitors.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/frame.h"
#include "cli/render.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "encoding/csv.h"
#include "encoding/record.h"
#include "url/generic_url.h"
#include "storage/queries.h"
#include "storage/settings.h"

namespace orbisk::cli {
namespace {

// One line of `properties list`.
struct PropRow {
  int64_t id = 0;
  std::string name;
  std::string url;
  bool is_default = false;

  // Column order in kFields matches the CSV header set in RunPropertiesList.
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
  // Leading space is skipped one decoded rune at a time, advancing by each rune's byte size.
  size_t i = 0;
  while (i < text.size()) {
    DecodedRune r = DecodeRune(text.substr(i));
    if (!IsSpace(r.rune)) break;
    i += r.size;
  }
  // The token starts after the space, so it keeps the sign and any base prefix for ParseInteger.
  const size_t start = i;
  // Empty or all-space text is unexpected EOF.
  if (i == text.size()) return absl::InvalidArgumentError("unexpected EOF");
  if (text[i] == '+' || text[i] == '-') ++i;
  std::string_view digits = "0123456789_";
  bool have_digits = false;
  // A leading 0 already counts as a digit and switches to octal digits; a following b, o or x
  // picks binary, octal or hex instead. For 017 the token is 017, and for 0x1F it is 0x1F.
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
  // Without a leading 0 the next character must be a digit or _; a bare - gives unexpected EOF and
  // abc gives expected integer.
  if (!have_digits) {
    if (i == text.size()) return absl::InvalidArgumentError("unexpected EOF");
    if (digits.find(text[i]) == std::string_view::npos) {
      return absl::InvalidArgumentError("expected integer");
    }
  }
  while (i < text.size() && digits.find(text[i]) != std::string_view::npos) ++i;
  const std::string_view token = text.substr(start, i - start);
  // ParseInteger gets the whole token with a bit size of 64; its range error and any other error
  // map to the two message tails below.
  const NumError error = ParseInteger(token, 64, out);
  if (error == NumError::kNone) return absl::OkStatus();
  return absl::InvalidArgumentError(
      absl::StrFormat("strconv.ParseInt: parsing %s: %s", Quote(token),
                      error == NumError::kRange ? "value out of range" : "invalid syntax"));
}

}  // namespace

// Loads all properties and the CLI default id, marks the matching row, and prints through
// PrintList with a layout built inline.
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
    // Names and urls are moved out because properties is not read again; a default id of 0 marks
    // no row.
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
  // The text set for the table form of an empty list.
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

  // Only id, name and url are rendered; the stored integration fields are left out.
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("ID", &CreatedProp::id, "id", encoding::kNoFlags, "id"),
      encoding::MakeField("Name", &CreatedProp::name, "name", encoding::kNoFlags, "name"),
      encoding::MakeField("URL", &CreatedProp::url, "url", encoding::kNoFlags, "url"));
};

// The failure of `properties create`. A URL that is already registered is
// named with the property that has it; the database's text follows.
absl::Status CreateError(const Command& cmd, const storage::Queries& q, const std::string& url,
                         const absl::Status& status) {
  // Only the unique-constraint failure on properties.uuid, found by substring in the message, is
  // rewritten; any other status goes back unchanged.
  if (!absl::StrContains(status.message(), "UNIQUE constraint failed: properties.uuid")) {
    return status;
  }
  // The property list is read again to name the owner; if that read fails or no url matches, the
  // generic message below is used.
  absl::StatusOr<std::vector<storage::Property>> all = q.ListProperties(cmd.context());
  if (all.ok()) {
    for (const storage::Property& p : *all) {
      // Stored urls are trimmed and compared exactly with the already trimmed input, so a url that
      // differs in case or by a trailing slash finds no owner.
      if (TrimSpace(p.url) != url) continue;
      // The hint points at orbisk properties use with the owner's id, so owner 4 gives orbisk
      // properties use 4.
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

// Takes name and url from --name/--url, or else from the first and second positional words,
// creates the property through an AppService and prints the stored row.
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
  // The service gets only the queries and the database; app and emitter are passed as null.
  std::unique_ptr<app::AppService> service =
      app::NewAppService(/*app=*/nullptr, /*emitter=*/nullptr, set.q.get(), set.db.get());
  absl::StatusOr<storage::Property> created_row = service->CreateProperty(name, url);
  // Failures go through CreateError with the trimmed url, so the duplicate message names the url
  // as typed minus surrounding space.
  if (!created_row.ok()) return CreateError(cmd, *set.q, url, created_row.status());
  const storage::Property& property = *created_row;
  const CreatedProp created{property.id, property.name, property.url};
  std::string out;
  switch (cmd.output_format()) {
    case OutputFormat::kJSON:
      out = RenderJSON(created);
      break;
    case OutputFormat::kYAML:
      out = RenderYAML(created);
      break;
    // CSV prints the same one-line message as the table form, not a CSV row.
    case OutputFormat::kCSV:
    case OutputFormat::kTable:
      out = absl::StrFormat("Created property %d: %s (%s)\n", created.id,
                            TableCell(created.name), TableCell(created.url));
      break;
  }
  return WriteStdout(out);
}

// Takes the id from -id or, when that is 0, from the first positional word read by ScanInt64,
// checks that the property exists and stores it as the CLI default.
absl::Status RunPropertiesUse(Command& cmd) {
  int64_t* id_flag = cmd.flags().Int64("id", 0, "Property ID to set as default");
  cmd.Parse();
  int64_t id = *id_flag;
  // An -id given together with a positional id rejects the positional one.
  if (id != 0 && !cmd.Args().empty()) cmd.RejectArgument(cmd.Args().front());
  if (id == 0 && !cmd.Args().empty()) {
    const std::string& arg = cmd.Args().front();
    absl::Status scanned = ScanInt64(arg, &id);
    // A scan failure reports the quoted argument with the scanner's text, so abc ends in expected
    // integer.
    if (!scanned.ok()) {
      return absl::InvalidArgumentError(
          absl::StrFormat("invalid property id %s: %s", Quote(arg), scanned.message()));
    }
  }
  // Zero means no id, so -id 0 or an argument that scans to 0 is a usage error.
  if (id == 0) return UsageError("orbisk properties use: property id is required");

  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  // The property must load before it becomes the default, so an unknown id goes through
  // GetPropertyError and nothing is stored.
  absl::StatusOr<storage::Property> property = set.q->GetProperty(cmd.context(), id);
  if (!property.ok()) return GetPropertyError(id, property.status());
  RETURN_IF_ERROR(storage::SetCLIDefaultPropertyID(cmd.context(), set.db.get(), id));
  RETURN_IF_ERROR(WriteStdout(absl::StrFormat("Default property set to %d\n", id)));
  return absl::OkStatus();
}

// Prints the stored default, or a notice when none is set; a stored id that GetProperty cannot
// load is reported through DefaultPropertyError.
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
                                                TableCell(property->url))));
  }
  return absl::OkStatus();
}

namespace {

// One competitor as `properties competitors` prints it.
struct CompetitorRow {
  std::string domain;
  std::string name;
  bool selected = false;
  int64_t crawl_property_id = 0;
  std::string crawl_status;
  std::string last_crawl_error;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("Domain", &CompetitorRow::domain, "domain", encoding::kNoFlags,
                          "domain"),
      encoding::MakeField("Name", &CompetitorRow::name, "name", encoding::kNoFlags, "name"),
      encoding::MakeField("Selected", &CompetitorRow::selected, "selected", encoding::kNoFlags,
                          "selected"),
      encoding::MakeField("CrawlPropertyID", &CompetitorRow::crawl_property_id,
                          "crawl_property_id", encoding::kNoFlags, "crawl_property_id"),
      encoding::MakeField("CrawlStatus", &CompetitorRow::crawl_status, "crawl_status",
                          encoding::kNoFlags, "crawl_status"),
      encoding::MakeField("LastCrawlError", &CompetitorRow::last_crawl_error,
                          "last_crawl_error", encoding::kNoFlags, "last_crawl_error"));
};

// Copies the six printed fields of a stored competitor into a row.
CompetitorRow ToRow(const storage::PropertyCompetitor& c) {
  return {c.domain, c.name, c.selected, c.crawl_property_id, c.crawl_status,
          c.last_crawl_error};
}

// Empty text prints as -, anything else through TableCell.
std::string OrDash(const std::string& s) { return s.empty() ? "-" : TableCell(s); }

ListLayout<CompetitorRow> CompetitorLayout() {
  ListLayout<CompetitorRow> layout;
  layout.csv_header = {"domain", "name", "selected", "crawl_property_id", "crawl_status",
                       "last_crawl_error"};
  layout.csv_row = [](const CompetitorRow& r) {
    return std::vector<std::string>{r.domain, r.name, encoding::CsvCell(r.selected),
                                    encoding::CsvCell(r.crawl_property_id), r.crawl_status,
                                    r.last_crawl_error};
  };
  // "* domain<TAB>name<TAB>crawl property<TAB>status[<TAB>last error]", the
  // mark for the competitors a competitor crawl takes.
  layout.table_line = [](const CompetitorRow& r) {
    // A crawl property id of 0 prints -, an empty status prints not crawled, and the last-error
    // column is added only when there is an error.
    std::string line = absl::StrFormat(
        "%s %s\t%s\t%s\t%s", r.selected ? "*" : " ", TableCell(r.domain), OrDash(r.name),
        r.crawl_property_id == 0 ? "-" : absl::StrCat(r.crawl_property_id),
        r.crawl_status.empty() ? "not crawled" : TableCell(r.crawl_status));
    if (!r.last_crawl_error.empty()) absl::StrAppend(&line, "\t", TableCell(r.last_crawl_error));
    return line + "\n";
  };
  layout.table_empty = "No competitors configured.\n";
  return layout;
}

constexpr std::string_view kCompetitorsUsage =
    "orbisk properties competitors: action is required (list, add <domain> [name], remove "
    "<domain>)";

}  // namespace

// Checks the action and its word count before opening storage, then lists, adds or removes
// competitors of the resolved property; add and remove print one sentence, or the affected row in
// JSON and YAML.
absl::Status RunPropertiesCompetitors(Command& cmd) {
  cmd.AddPropertyIDFlag();
  cmd.AddOutputFlag();
  cmd.Parse();
  const std::vector<std::string>& args = cmd.Args();
  if (args.empty()) return UsageError(kCompetitorsUsage);
  const std::string& action = args[0];
  if (action == "list") {
    // list takes no further words; the first surplus one is rejected.
    if (args.size() > 1) cmd.RejectArgument(args[1]);
  } else if (action == "add") {
    // add needs a domain and takes an optional name as the third word.
    if (args.size() < 2) {
      return UsageError("orbisk properties competitors add: domain is required");
    }
  } else if (action == "remove") {
    if (args.size() < 2) {
      return UsageError("orbisk properties competitors remove: domain is required");
    }
    // remove takes only a domain; a third word is rejected.
    if (args.size() > 2) cmd.RejectArgument(args[2]);
  } else {
    return UsageError(absl::StrFormat(
        "orbisk properties competitors: unknown action %s (list, add or remove)", Quote(action)));
  }

  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*set.db));
  const ContextPtr& ctx = cmd.context();
  // The list form prints through PrintList and returns, so row and line below serve add and remove
  // only.
  if (action == "list") {
    ASSIGN_OR_RETURN(std::vector<storage::PropertyCompetitor> list,
                     app::ListPropertyCompetitors(ctx, *set.q, property_id));
    std::vector<CompetitorRow> rows;
    for (const storage::PropertyCompetitor& c : list) rows.push_back(ToRow(c));
    return PrintList(cmd.output_format(), rows, CompetitorLayout());
  }

  CompetitorRow row;
  std::string line;
  if (action == "add") {
    // A missing name is passed as an empty string; added tells a new competitor from an updated
    // one.
    ASSIGN_OR_RETURN(app::AddedCompetitor added,
                     app::AddPropertyCompetitor(ctx, *set.q, set.db.get(), property_id, args[1],
                                                args.size() > 2 ? args[2] : ""));
    row = ToRow(added.competitor);
    line = absl::StrFormat("%s competitor %s of property %d", added.added ? "Added" : "Updated",
                           TableCell(row.domain), property_id);
    // A nonzero crawl property id is named as the property that holds the competitor's pages.
    if (row.crawl_property_id != 0) {
      absl::StrAppendFormat(&line, " (its pages: property %d)", row.crawl_property_id);
    }
  } else {
    ASSIGN_OR_RETURN(storage::PropertyCompetitor removed,
                     app::RemovePropertyCompetitor(ctx, *set.q, set.db.get(), property_id,
                                                   args[1]));
    row = ToRow(removed);
    line = absl::StrFormat("Removed competitor %s of property %d", TableCell(row.domain),
                           property_id);
  }
  // CSV and table both print the sentence.
  switch (cmd.output_format()) {
    case OutputFormat::kJSON:
      return WriteStdout(RenderJSON(row));
    case OutputFormat::kYAML:
      return WriteStdout(RenderYAML(row));
    case OutputFormat::kCSV:
    case OutputFormat::kTable:
      break;
  }
  return WriteStdout(line + "\n");
}

namespace {

// What `properties configure` prints in JSON, YAML and CSV.
struct ConfiguredProp {
  int64_t id = 0;
  std::string name;
  std::string url;
  std::string gsc_site_url;
  std::string ga_property_id;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("ID", &ConfiguredProp::id, "id", encoding::kNoFlags, "id"),
      encoding::MakeField("Name", &ConfiguredProp::name, "name", encoding::kNoFlags, "name"),
      encoding::MakeField("URL", &ConfiguredProp::url, "url", encoding::kNoFlags, "url"),
      encoding::MakeField("GscSiteURL", &ConfiguredProp::gsc_site_url, "gsc_site_url",
                          encoding::kNoFlags, "gsc_site_url"),
      encoding::MakeField("GaPropertyID", &ConfiguredProp::ga_property_id, "ga_property_id",
                          encoding::kNoFlags, "ga_property_id"));
};

// Decodes s rune by rune and reports any space, any rune below 0x20, or DEL (0x7f).
bool HasSpaceOrControl(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s.substr(i));
    if (IsSpace(r.rune) || r.rune < 0x20 || r.rune == 0x7f) return true;
    i += static_cast<size_t>(r.size);
  }
  return false;
}

// A Search Console site is a URL prefix (http or https, with a host) or a
// domain property "sc-domain:<host>".
absl::Status CheckSearchConsoleSite(const std::string& site) {
  // The one error value is built up front and returned for every rejected form of the site.
  const absl::Status bad = absl::InvalidArgumentError(absl::StrFormat(
      "invalid Search Console site %s: use a URL prefix such as https://example.com/ or a "
      "domain property such as sc-domain:example.com",
      Quote(site)));
  if (HasSpaceOrControl(site)) return bad;
  if (absl::StartsWith(site, "sc-domain:")) {
    const std::string_view host = std::string_view(site).substr(10);
    if (host.empty() || host.find_first_of("/:?#@") != std::string_view::npos) return bad;
    return absl::OkStatus();
  }
  absl::StatusOr<url::GenericURL> u = url::Parse(site);
  if (!u.ok() || (u->scheme != "http" && u->scheme != "https") || u->Hostname().empty()) {
    return bad;
  }
  return absl::OkStatus();
}

// A GA4 property id: digits, with or without "properties/".
absl::Status CheckGA4PropertyID(const std::string& id) {
  // After an optional 11-character properties/ prefix, 1 to 19 ASCII digits are required:
  // properties/123456789 and 123456789 pass, properties/ and G-ABC fail.
  std::string_view digits = id;
  if (absl::StartsWith(id, "properties/")) digits.remove_prefix(11);
  bool ok = !digits.empty() && digits.size() <= 19;
  for (char c : digits) ok = ok && absl::ascii_isdigit(static_cast<unsigned char>(c));
  if (ok) return absl::OkStatus();
  return absl::InvalidArgumentError(absl::StrFormat(
      "invalid GA4 property id %s: use the numeric id, such as 123456789", Quote(id)));
}

// The table form shows none for an unset integration.
std::string OrNone(const std::string& s) { return s.empty() ? "none" : s; }

}  // namespace

// Requires at least one of -gsc-site and -ga-property, checks non-empty values before opening
// storage, then writes both integration columns of the resolved property from the stored row and
// the given options.
absl::Status RunPropertiesConfigure(Command& cmd) {
  cmd.AddPropertyIDFlag();
  std::string* gsc_flag = cmd.flags().String(
      "gsc-site", "", "Search Console site: URL prefix or sc-domain:<host> (empty clears it)");
  std::string* ga_flag = cmd.flags().String(
      "ga-property", "", "GA4 property ID, e.g. 123456789 (empty clears it)");
  cmd.AddOutputFlag();
  cmd.Parse();
  // IsSet is what separates an option given with an empty value from one not given at all; the
  // flag text alone cannot.
  const bool set_gsc = cmd.flags().IsSet("gsc-site");
  const bool set_ga = cmd.flags().IsSet("ga-property");
  if (!set_gsc && !set_ga) {
    return UsageError(
        "orbisk properties configure: nothing to change (give -gsc-site and/or -ga-property)");
  }
  const std::string gsc(TrimSpace(*gsc_flag));
  const std::string ga(TrimSpace(*ga_flag));
  // Empty values skip the checks because they clear; a failed check stops before storage is
  // opened.
  if (set_gsc && !gsc.empty()) RETURN_IF_ERROR(CheckSearchConsoleSite(gsc));
  if (set_ga && !ga.empty()) RETURN_IF_ERROR(CheckGA4PropertyID(ga));

  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  ASSIGN_OR_RETURN(const int64_t id, cmd.ResolvePropertyID(*set.db));
  // The stored row supplies the unchanged column and the id, name and url printed afterwards.
  absl::StatusOr<storage::Property> property = set.q->GetProperty(cmd.context(), id);
  if (!property.ok()) return GetPropertyError(id, property.status());
  // An option left out keeps what is stored; an empty one clears it.
  storage::NullString gsc_value = property->gsc_site_url;
  storage::NullString ga_value = property->ga_property_id;
  // With -gsc-site "" and no -ga-property, the site becomes null and the GA4 id keeps its stored
  // value.
  if (set_gsc) gsc_value = gsc.empty() ? storage::NullString() : storage::NullString(gsc);
  if (set_ga) ga_value = ga.empty() ? storage::NullString() : storage::NullString(ga);
  // Both columns are written on each run, the untouched one with its stored value.
  RETURN_IF_ERROR(
      set.q->UpdatePropertyIntegrations(cmd.context(), gsc_value, ga_value, property->id));

  // Null values become empty strings here, which the table form then shows as none.
  const ConfiguredProp out{property->id, property->name, property->url, gsc_value.value_or(""),
                           ga_value.value_or("")};
  std::string text;
  switch (cmd.output_format()) {
    case OutputFormat::kJSON:
      text = RenderJSON(out);
      break;
    case OutputFormat::kYAML:
      text = RenderYAML(out);
      break;
    case OutputFormat::kCSV:
      // CSV carries a header and one row.
      text = RenderCSV({"id", "name", "url", "gsc_site_url", "ga_property_id"},
                       {{encoding::CsvCell(out.id), out.name, out.url, out.gsc_site_url,
                         out.ga_property_id}});
      break;
    case OutputFormat::kTable:
      text = absl::StrFormat("Property %d (%s): Search Console site %s, GA4 property %s\n",
                             out.id, TableCell(out.name), TableCell(OrNone(out.gsc_site_url)),
                             TableCell(OrNone(out.ga_property_id)));
      break;
  }
  return WriteStdout(text);
}

}  // namespace orbisk::cli
