/*
 * Shared plumbing for the commands: status payloads that mark usage errors and carry hints, the
 * check and reading of the output format, finding the database file, writing to standard output or
 * to an export file, and the Command base that parses options and settles the property a command
 * works on. A Command declares -db in its constructor, optional options through its Add methods,
 * then calls Parse; OpenDatabase and ResolvePropertyID then read db_ and property_id_. An
 * ExportOutput is opened, written, then published by Finish, which renames a temporary file over
 * the target; destroying it without Finish removes the temporary.
 */
#include "cli/frame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "storage/settings.h"
#include "storage/sqlite.h"
#include "url/user_info.h"

namespace orbisk::cli {
namespace {

// Payload type keys; IsUsageError tests only whether the usage payload is present, not its
// content.
constexpr char kUsageErrorPayload[] = "orbisk.cli/usage-error";
constexpr char kHintPayload[] = "orbisk.cli/hint";

constexpr char kPropertiesListHint[] = "orbisk properties list shows the property ids.";

// The system's error text for errno `err`: the C library's text starting in
// lower case ("no such file or directory").
std::string ErrnoText(int err) {
  // The C library's text is lowered only when its first letter is a capital and the second is not:
  // "No such file or directory" becomes "no such file or directory", while a text opening with two
  // capitals keeps its case.
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// Lexical clean-up of a slash-separated path: repeated slashes collapse,
// "." elements go, ".." removes the element before it where there is one.
std::string CleanPath(std::string_view path) {
  // Example: "a//b/./../c" keeps a, b, drops ".", lets ".." remove b, adds c, giving "a/c". A ".."
  // at the root of a rooted path is dropped ("/../x" gives "/x"), and an empty result gives ".".
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  // Counts the ".." elements kept at the front of a relative path, so a later ".." never removes
  // one of them: "../../a" stays "../../a".
  size_t leading_dotdots = 0;
  for (std::string_view rest = path; !rest.empty();) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.size() > leading_dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++leading_dotdots;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

}  // namespace

// A FailedPrecondition error with an unchanged message, marked by the usage payload so callers can
// tell it from other failed preconditions.
absl::Status UsageError(std::string_view message) {
  absl::Status status = absl::FailedPreconditionError(std::string(message));
  status.SetPayload(kUsageErrorPayload, absl::Cord("1"));
  return status;
}

bool IsUsageError(const absl::Status& status) {
  return status.GetPayload(kUsageErrorPayload).has_value();
}

// SetPayload overwrites, so a second hint replaces the first.
absl::Status WithHint(absl::Status status, std::string_view hint) {
  status.SetPayload(kHintPayload, absl::Cord(std::string(hint)));
  return status;
}

// Returns an empty string when the status carries no hint.
std::string HintOf(const absl::Status& status) {
  auto hint = status.GetPayload(kHintPayload);
  return hint.has_value() ? std::string(*hint) : std::string();
}

// Used as the check of -o: returns "" for a known word after trimming and lowering, so " JSON "
// passes, and otherwise the reason shown in the parse error.
std::string OutputFormatProblem(std::string_view value) {
  const std::string format = ToLowerUnicode(TrimSpace(value));
  for (const char* known : {"table", "csv", "json", "yaml", "yml"}) {
    if (format == known) return "";
  }
  return "choose table, csv, json or yaml (or yml)";
}

// Reads the same words as OutputFormatProblem; any other text falls back to the table format.
OutputFormat ParseOutputFormat(std::string_view value) {
  std::string format = ToLowerUnicode(TrimSpace(value));
  if (format == "csv") return OutputFormat::kCSV;
  if (format == "json") return OutputFormat::kJSON;
  if (format == "yaml" || format == "yml") return OutputFormat::kYAML;
  return OutputFormat::kTable;
}

// $XDG_CONFIG_HOME wins when set and non-empty but must be an absolute path; otherwise
// $HOME/.config, and an error when neither is usable.
absl::StatusOr<std::string> UserConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] != '\0') {
    if (xdg[0] != '/') return absl::InvalidArgumentError("path in $XDG_CONFIG_HOME is relative");
    return std::string(xdg);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    return absl::NotFoundError("neither $XDG_CONFIG_HOME nor $HOME are defined");
  }
  return absl::StrCat(home, "/.config");
}

// A -db value is used as given; otherwise the path is built under the config directory and
// cleaned, so an XDG value of "/cfg/" yields "/cfg/orbask/orbask.db" rather than a doubled slash.
absl::StatusOr<std::string> ResolveDBPath(std::string_view flag_value) {
  if (!flag_value.empty()) return std::string(flag_value);
  ASSIGN_OR_RETURN(std::string dir, UserConfigDir());
  return CleanPath(absl::StrCat(dir, "/orbask/orbask.db"));
}

// Always flushes, even for empty data; Finish relies on that by passing "" to flush what Write
// buffered.
absl::Status WriteAll(std::FILE* file, std::string_view data, std::string_view name) {
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file) != data.size()) {
    return absl::UnavailableError(absl::StrCat("write ", std::string(name), ": ", ErrnoText(errno)));
  }
  if (std::fflush(file) != 0) {
    return absl::UnavailableError(absl::StrCat("write ", std::string(name), ": ", ErrnoText(errno)));
  }
  return absl::OkStatus();
}

absl::Status WriteStdout(std::string_view data) { return WriteAll(stdout, data, "/dev/stdout"); }

namespace {

// Output buffer of an export: large writes go straight through, small ones
// are gathered.
constexpr size_t kExportBufferBytes = size_t{1} << 20;

// A file beside `target` that no one else uses, opened for writing with
// permission bits `mode` (reduced by the umask); its name in *name.
int CreateTempBeside(const std::string& target, mode_t mode, std::string* name) {
  // The temporary is named after the target in the same directory, so the later rename replaces
  // the target without moving between directories. O_EXCL makes a taken name fail with EEXIST,
  // which tries another name; any other error returns at once. After 100 taken names errno is set
  // to EEXIST.
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = absl::StrFormat("%s.%s.tmp-%d-%d", dir, base, static_cast<int>(::getpid()),
                            static_cast<int>(std::rand() % 1000000));
    int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

absl::StatusOr<std::unique_ptr<ExportOutput>> ExportOutput::Open(std::string_view path) {
  // An empty path or "-" means standard output, fully buffered with 1 MiB and never closed here
  // since is_file is false.
  if (path.empty() || path == "-") {
    std::setvbuf(stdout, nullptr, _IOFBF, kExportBufferBytes);
    return std::unique_ptr<ExportOutput>(new ExportOutput(stdout, false, std::string(path)));
  }
  std::string p(path);
  // A symbolic link is followed: the file it names is replaced.
  std::string target = p;
  // realpath fails for a file that does not exist yet; target then stays the given path.
  if (char* resolved = ::realpath(p.c_str(), nullptr); resolved != nullptr) {
    target = resolved;
    std::free(resolved);
  }
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  // A directory is refused up front, reported with the EISDIR text.
  if (exists && S_ISDIR(st.st_mode)) {
    return absl::PermissionDeniedError(absl::StrCat("open ", p, ": ", ErrnoText(EISDIR)));
  }
  int fd = -1;
  std::string temp;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe is written to as it is.
    fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  } else {
    // A regular file is written beside the target and renamed over it once
    // complete, so it never holds a partial export; an existing file keeps
    // its permission bits.
    fd = CreateTempBeside(target, exists ? (st.st_mode & 07777) : 0666, &temp);
    // The open mode was reduced by the umask, so fchmod restores the existing file's own bits on
    // its replacement.
    if (fd >= 0 && exists) (void)::fchmod(fd, st.st_mode & 07777);
  }
  if (fd < 0) {
    return absl::PermissionDeniedError(absl::StrCat("open ", p, ": ", ErrnoText(errno)));
  }
  std::FILE* file = ::fdopen(fd, "w");
  // On failure the descriptor is closed and the temporary removed, since no ExportOutput will own
  // them.
  if (file == nullptr) {
    int err = errno;
    ::close(fd);
    if (!temp.empty()) ::unlink(temp.c_str());
    return absl::InternalError(absl::StrCat("open ", p, ": ", ErrnoText(err)));
  }
  std::setvbuf(file, nullptr, _IOFBF, kExportBufferBytes);
  // path_ keeps the path as the user gave it for messages, while target_ holds the resolved name
  // the temporary is renamed to.
  auto out = std::unique_ptr<ExportOutput>(new ExportOutput(file, true, std::move(p)));
  out->target_ = std::move(target);
  out->temp_ = std::move(temp);
  return out;
}

// Finish sets file_ to null after closing and clears temp_ after the rename, so here only an
// unfinished export is closed and its temporary removed; standard output is never closed.
ExportOutput::~ExportOutput() {
  if (is_file_ && file_ != nullptr) std::fclose(file_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

// Does not flush, so a write error may surface only when Finish flushes.
absl::Status ExportOutput::Write(std::string_view data) {
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
    return absl::UnavailableError(
        absl::StrCat("write ", is_file_ ? path_ : "/dev/stdout", ": ", ErrnoText(errno)));
  }
  return absl::OkStatus();
}

// The order is flush, sync the temporary, close, rename, then report; for standard output only the
// flush is done and no note is written.
absl::Status ExportOutput::Finish(std::string_view what) {
  const std::string name = is_file_ ? path_ : "/dev/stdout";
  RETURN_IF_ERROR(WriteAll(file_, "", name));
  if (!is_file_) return absl::OkStatus();
  // Syncing before the rename puts the data on disk before the target name points at it; devices
  // and pipes written in place are not synced.
  if (!temp_.empty() && ::fsync(::fileno(file_)) != 0) {
    return absl::UnavailableError(absl::StrCat("write ", path_, ": ", ErrnoText(errno)));
  }
  // file_ is cleared before fclose so the destructor never closes it again, even when fclose
  // fails.
  std::FILE* file = std::exchange(file_, nullptr);
  if (std::fclose(file) != 0) {
    return absl::UnavailableError(absl::StrCat("close ", path_, ": ", ErrnoText(errno)));
  }
  if (!temp_.empty()) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      return absl::UnavailableError(absl::StrCat("rename ", path_, ": ", ErrnoText(errno)));
    }
    temp_.clear();
  }
  // The note goes to standard error as "<what> to <path>", keeping standard output for data.
  std::string note = absl::StrCat(std::string(what), " to ", path_, "\n");
  std::fwrite(note.data(), 1, note.size(), stderr);
  std::fflush(stderr);
  return absl::OkStatus();
}

// Every command has -db; flags_ exits on a bad option, and ctx_ starts as the background context.
Command::Command(std::string name, std::vector<std::string> args, int max_args)
    : name_(std::move(name)),
      raw_args_(std::move(args)),
      max_args_(max_args),
      flags_(name_, ErrorHandling::kExitOnError),
      ctx_(Context::Background()) {
  flags_.StringVar(&db_, "db", "", "Path to SQLite DB (defaults to desktop app DB)");
}

void Command::AddPropertyIDFlag() {
  flags_.Int64Var(&property_id_, "property-id", 0, "Property ID (optional if default is set)");
  // Recorded so NotAvailable resolves the property only for commands that declare the option.
  has_property_id_ = true;
}

void Command::AddOutputFlag() {
  flags_.StringVar(&output_, "o", "table", "Output format: table|csv|json|yaml");
  // Makes a bad -o value fail the parse with OutputFormatProblem's reason.
  flags_.Check("o", OutputFormatProblem);
}

void Command::AddPageFlag() { flags_.IntVar(&page_, "page", 1, "Page number"); }

// For example, with max_args_ 1 and positional arguments "a" and "b", "b" is rejected; kAnyArgs
// means no limit.
void Command::Parse() {
  // With kExitOnError a failed parse never returns.
  (void)flags_.Parse(raw_args_);
  if (max_args_ != kAnyArgs && Args().size() > static_cast<size_t>(max_args_)) {
    RejectArgument(Args()[static_cast<size_t>(max_args_)]);
  }
}

void Command::RejectArgument(std::string_view word) const {
  // The line passes through MaskUserInfo before being printed.
  const std::string line = url::MaskUserInfo(
      absl::StrCat("orbisk ", name_, ": unexpected argument ", Quote(word), " (orbisk ", name_,
                   " -h lists the options)\n"));
  // Standard output is flushed first so anything already written comes out before the message, and
  // the exit status 2 matches that of a bad option.
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(2);
}

absl::StatusOr<std::unique_ptr<storage::Database>> Command::OpenDatabase() const {
  ASSIGN_OR_RETURN(std::string path, ResolveDBPath(db_));
  absl::StatusOr<std::unique_ptr<storage::Database>> db = storage::Open(path);
  // A failed open names the resolved path and adds a hint about -db.
  if (!db.ok()) {
    return WithHint(Wrap(db.status(), absl::StrCat("open database ", path)),
                    "Check that the path is a writable file, or give another one with -db.");
  }
  return db;
}

absl::StatusOr<int64_t> Command::DefaultPropertyID(storage::Database& db) const {
  int64_t id = 0;
  absl::Status status = storage::GetCLIDefaultPropertyID(ctx_, &db, &id);
  if (!status.ok()) {
    return WithHint(Wrap(status, absl::StrCat("read the default property (setting ",
                                              std::string(storage::kCLIDefaultPropertyKey), ")")),
                    "Set it again with: orbisk properties use <id>");
  }
  return id;
}

// A nonzero -property-id wins; zero means the stored default is read, and a zero default is an
// error with a hint.
absl::StatusOr<int64_t> Command::ResolvePropertyID(storage::Database& db) const {
  int64_t id = property_id_;
  if (id == 0) {
    ASSIGN_OR_RETURN(id, DefaultPropertyID(db));
    if (id == 0) {
      return WithHint(
          absl::FailedPreconditionError("no property-id provided and no default property set"),
          "Set one with: orbisk properties use <id> (orbisk properties list shows the ids), "
          "or give -property-id.");
    }
  }
  // Every command's property must exist: a wrong id would otherwise list
  // nothing and look like a property without pages.
  ASSIGN_OR_RETURN(storage::Lease conn, db.Acquire(ctx_));
  ASSIGN_OR_RETURN(storage::Statement * stmt,
                   conn->Cached("SELECT 1 FROM properties WHERE id = ?"));
  RETURN_IF_ERROR(stmt->BindAll(id));
  // A failed step covers both no row and other errors; which error builder is used depends on
  // whether the id came from the option or from the stored default.
  if (absl::Status found = stmt->StepRow(); !found.ok()) {
    return property_id_ == 0 ? DefaultPropertyError(id, found) : GetPropertyError(id, found);
  }
  return id;
}

// Opens the database and resolves the property as a working command would, so a bad -db or
// property id is reported first; only then is the usage error returned.
absl::Status NotAvailable(Command& cmd) {
  ASSIGN_OR_RETURN(std::unique_ptr<storage::Database> db, cmd.OpenDatabase());
  if (cmd.has_property_id_flag()) {
    ASSIGN_OR_RETURN(int64_t property_id, cmd.ResolvePropertyID(*db));
    (void)property_id;
  }
  RETURN_IF_ERROR(db->Close());
  return UsageError(absl::StrCat("orbisk ", cmd.name(), ": not available in this build"));
}

// Closes the statements before the database and ignores their errors; both pointers are reset, so
// a second call does nothing.
void StatementSet::Close() {
  if (q) q->Close().IgnoreError();
  q.reset();
  if (db) db->Close().IgnoreError();
  db.reset();
}

absl::StatusOr<StatementSet> OpenStatementSet(const Command& cmd) {
  StatementSet set;
  ASSIGN_OR_RETURN(set.db, cmd.OpenDatabase());
  absl::StatusOr<std::unique_ptr<storage::Queries>> q =
      storage::Queries::Prepare(cmd.context(), set.db.get());
  // The database is closed before returning so a failed Prepare leaves nothing open.
  if (!q.ok()) {
    set.db->Close().IgnoreError();
    return q.status();
  }
  set.q = *std::move(q);
  return set;
}

// Example: 3000000000 becomes 2147483647 and -3000000000 becomes -2147483648.
int ClampToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()));
}

// Every error is wrapped with "get property <id>"; only a missing row also gets the hint pointing
// to the property list.
absl::Status GetPropertyError(int64_t id, const absl::Status& status) {
  absl::Status error = Wrap(status, absl::StrFormat("get property %d", id));
  if (storage::IsNoRows(status)) {
    error = WithHint(std::move(error), absl::StrCat("No property has id ", id, "; ",
                                                    kPropertiesListHint));
  }
  return error;
}

// A missing default property gets a hint to choose another; any other error is handled as in
// GetPropertyError.
absl::Status DefaultPropertyError(int64_t id, const absl::Status& status) {
  if (!storage::IsNoRows(status)) return GetPropertyError(id, status);
  return WithHint(Wrap(status, absl::StrFormat("get property %d", id)),
                  absl::StrCat("The default property ", id,
                               " no longer exists; choose another with: orbisk properties use "
                               "<id>"));
}

}  // namespace orbisk::cli
