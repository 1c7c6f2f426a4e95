// The frame every `orbisk` command shares: its option set with the shared
// options (-db, -property-id, -o, -page), the database path and opening, the
// property to work on, the output format, writing to standard output, the
// file writer of the export commands, and the two ways a command fails
// (a usage message with status 1, or one fatal line with status 1).
//
// A command is one function `absl::Status RunX(Command& cmd)` registered in
// commands.cc:
//
//   absl::Status RunPages(Command& cmd) {
//     cmd.AddPropertyIDFlag();
//     cmd.AddPageFlag();
//     int64_t* limit = cmd.flags().Int("limit", 50, "Items per page");
//     cmd.AddOutputFlag();
//     cmd.Parse();                                   // exits 2 on a bad option
//     ASSIGN_OR_RETURN(std::unique_ptr<storage::Database> db, cmd.OpenDatabase());
//     ASSIGN_OR_RETURN(int64_t property_id, cmd.ResolvePropertyID(*db));
//     ... call the operation, build rows ...
//     return PrintList(cmd.output_format(), rows, layout);   // render.h
//   }
//
// A returned error becomes the fatal line "2024/05/01 13:45:09 <message>";
// UsageError("orbisk search: query is required (-q or first argument)")
// prints the message alone. Either way the exit status is 1.
//
// Thread-compatible: a Command belongs to the thread that runs it.
#ifndef ORBISK_CLI_FRAME_H_
#define ORBISK_CLI_FRAME_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "cli/flags.h"
#include "common/context.h"
#include "storage/database.h"
#include "storage/queries.h"

namespace orbisk::cli {

// ---------------------------------------------------------------------------
// Failures.

// A failure reported by its message alone on standard error (plus a line
// feed), exit status 1: missing required arguments and the like.
absl::Status UsageError(std::string_view message);
bool IsUsageError(const absl::Status& status);

// `status` carrying a next step for the user, printed as a line of its own
// after the fatal line ("Set one with: orbisk properties use <id>").
absl::Status WithHint(absl::Status status, std::string_view hint);
// The hint `status` carries; empty when none.
std::string HintOf(const absl::Status& status);

// ---------------------------------------------------------------------------
// Output format.

enum class OutputFormat { kTable, kCSV, kJSON, kYAML };

// Trims white space and lower-cases `value`: "csv" -> CSV, "json" -> JSON,
// "yaml" or "yml" -> YAML, anything else (including "table") -> table.
OutputFormat ParseOutputFormat(std::string_view value);

// "" when `value`, trimmed and lower-cased, is table, csv, json, yaml or
// yml; else the reason it is refused, naming the formats.
std::string OutputFormatProblem(std::string_view value);

// ---------------------------------------------------------------------------
// Database path.

// The user configuration directory: $XDG_CONFIG_HOME when set and non-empty
// (InvalidArgument "path in $XDG_CONFIG_HOME is relative" unless absolute),
// else $HOME/.config; NotFound "neither $XDG_CONFIG_HOME nor $HOME are
// defined" when neither is set.
absl::StatusOr<std::string> UserConfigDir();

// `flag_value` when non-empty, else <UserConfigDir>/orbask/orbask.db — the
// file the desktop application uses too.
absl::StatusOr<std::string> ResolveDBPath(std::string_view flag_value);

// ---------------------------------------------------------------------------
// Writing.

// Writes all of `data` to `file` and flushes it. Errors: "write <name>: <reason>".
absl::Status WriteAll(std::FILE* file, std::string_view data, std::string_view name);

// Writes to standard output (flushed before returning).
absl::Status WriteStdout(std::string_view data);

// The destination chosen by an export command's -output option: standard
// output for "" and "-", else the file. A regular file (new, or existing and
// then keeping its permission bits) is written under a temporary name beside
// it and renamed over it by Finish, so an export that fails leaves the file
// as it was and never a partial one; a new file gets permission bits 0666
// reduced by the umask. A device or pipe is written to directly. A symbolic
// link is followed.
class ExportOutput {
 public:
  // Errors: "open <path>: <reason>" when the file cannot be created.
  static absl::StatusOr<std::unique_ptr<ExportOutput>> Open(std::string_view path);
  ~ExportOutput();
  ExportOutput(const ExportOutput&) = delete;
  ExportOutput& operator=(const ExportOutput&) = delete;

  // The stream to write the document to (buffered; Finish flushes it).
  std::FILE* file() const { return file_; }
  // Appends `data`. Errors: "write <path>: <reason>".
  absl::Status Write(std::string_view data);
  // True when a file was named (not standard output).
  bool is_file() const { return is_file_; }
  const std::string& path() const { return path_; }

  // Call after the export succeeded: flushes, and for a named file closes
  // it, puts it in place, and prints "<what> to <path>" plus a line feed on
  // standard error ("Wrote dashboard summary to out.json"). Errors: flush,
  // close or rename failures ("write <path>: <reason>", "close <path>:
  // <reason>", "rename <path>: <reason>"). Without Finish (an export that
  // failed) the temporary file is removed when the output is destroyed.
  absl::Status Finish(std::string_view what);

 private:
  ExportOutput(std::FILE* file, bool is_file, std::string path)
      : file_(file), is_file_(is_file), path_(std::move(path)) {}
  std::FILE* file_;
  bool is_file_;
  std::string path_;
  // The file put in place, and the temporary name it is written under
  // ("" when written directly).
  std::string target_;
  std::string temp_;
};

// ---------------------------------------------------------------------------
// Command.

// Positional arguments without limit (search takes every word as its query).
inline constexpr int kAnyArgs = -1;

// One run of one command: its option set, named after the command as typed
// ("pages", "issues seo"), with -db declared; the shared options are added
// by the Add*Flag calls before Parse. The command takes at most `max_args`
// positional arguments (kAnyArgs: any number).
class Command {
 public:
  Command(std::string name, std::vector<std::string> args, int max_args = 0);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // "pages", "issues seo".
  const std::string& name() const { return name_; }
  // The option set, for the command's own options.
  FlagSet& flags() { return flags_; }

  // -property-id (int64, 0, "Property ID (optional if default is set)").
  void AddPropertyIDFlag();
  // -o (string, "table", "Output format: table|csv|json|yaml"); a value
  // that names no format is refused as a bad option.
  void AddOutputFlag();
  // -page (int, 1, "Page number").
  void AddPageFlag();

  // Parses the arguments: a bad option prints the error and the summary and
  // exits with status 2; -h / -help prints the summary and exits 0. More
  // positional arguments than the command takes end it as RejectArgument
  // does, naming the first one too many.
  void Parse();
  // The positional arguments left after the options.
  const std::vector<std::string>& Args() const { return flags_.Args(); }
  // Ends the process for a positional argument the command has no use for:
  // "orbisk <name>: unexpected argument \"<word>\" (orbisk <name> -h lists
  // the options)" on standard error, exit status 2.
  [[noreturn]] void RejectArgument(std::string_view word) const;

  const std::string& db_flag() const { return db_; }
  int64_t property_id_flag() const { return property_id_; }
  bool has_property_id_flag() const { return has_property_id_; }
  int64_t page() const { return page_; }
  const std::string& output_flag() const { return output_; }
  OutputFormat output_format() const { return ParseOutputFormat(output_); }

  // The background context of the command's operations (no deadline).
  const ContextPtr& context() const { return ctx_; }

  // Resolves the path (ResolveDBPath) and opens the database, creating its
  // directory and bringing its schema up to date. A file that cannot be
  // opened as a database fails with "open database <path>: <error>" and a
  // hint naming -db; path errors (ResolveDBPath) come as they are.
  absl::StatusOr<std::unique_ptr<storage::Database>> OpenDatabase() const;

  // The stored command-line default property (0 when none). A setting that
  // cannot be read fails with "read the default property (setting
  // cli_default_property): <error>" and a hint to set it again.
  absl::StatusOr<int64_t> DefaultPropertyID(storage::Database& db) const;

  // A non-zero -property-id, else the stored default (DefaultPropertyID),
  // checked to name a stored property. Errors: "no property-id provided and
  // no default property set" with a hint naming `orbisk properties use
  // <id>`; "get property <id>: sql: no rows in result set" with a hint when
  // no property has that id; database errors as they are.
  absl::StatusOr<int64_t> ResolvePropertyID(storage::Database& db) const;

 private:
  std::string name_;
  std::vector<std::string> raw_args_;
  int max_args_;
  FlagSet flags_;
  ContextPtr ctx_;
  std::string db_;
  int64_t property_id_ = 0;
  bool has_property_id_ = false;
  std::string output_ = "table";
  int64_t page_ = 1;
};

// ---------------------------------------------------------------------------
// Statement set.

// The database and the statement set prepared on it, closed (the statement
// set first, then the database) when it goes out of scope.
struct StatementSet {
  StatementSet() = default;
  StatementSet(StatementSet&&) = default;
  StatementSet& operator=(StatementSet&&) = default;
  ~StatementSet() { Close(); }

  std::unique_ptr<storage::Database> db;
  std::unique_ptr<storage::Queries> q;

  // Closes the statement set, then the database. Idempotent.
  void Close();
};

// Opens the database (Command::OpenDatabase) and prepares the statement set;
// when preparing fails the database is closed and the preparation error
// returned.
absl::StatusOr<StatementSet> OpenStatementSet(const Command& cmd);

// An option value as the int the operations take, clamped to the int range
// rather than cut.
int ClampToInt(int64_t v);

// "get property <id>: <error>"; when no property has that id, with a hint
// pointing at `orbisk properties list`.
absl::Status GetPropertyError(int64_t id, const absl::Status& status);
// The same for the stored default property: when it names no property any
// more, the hint says to choose another with `orbisk properties use`.
absl::Status DefaultPropertyError(int64_t id, const absl::Status& status);

// Stand-in body of a command that this build does not carry yet: opens the
// database, resolves the property when the command takes -property-id, then
// fails with the usage message "orbisk <name>: not available in this build".
absl::Status NotAvailable(Command& cmd);

}  // namespace orbisk::cli

#endif  // ORBISK_CLI_FRAME_H_
