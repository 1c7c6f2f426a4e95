/*
 * Wraps the SQLite C API in absl::Status results. SqliteStatus and SqliteError map result codes to
 * status codes. Statement owns one prepared statement and offers typed binding, stepping and
 * column reads, while Exec and QueryInt64 run one-off SQL on a raw connection. A Statement
 * finalises its handle on destruction and hands it over on move, leaving the source empty. Failed
 * steps reset the statement so it can run again, and a missing row is reported as a NotFound
 * status that IsNoRows recognises.
 */
#include "storage/sqlite.h"

#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "common/absl_view.h"

namespace orbisk::storage {

absl::Status NoRowsError() { return absl::NotFoundError(AV(kNoRows)); }

bool IsNoRows(const absl::Status& status) {
  // Matching only the end of the message still recognises the error after a caller has put a
  // prefix in front of it.
  return absl::IsNotFound(status) && absl::EndsWith(status.message(), AV(kNoRows));
}

absl::Status SqliteStatus(int rc, std::string_view text) {
  const absl::string_view message = AV(text);
  // Extended result codes keep the primary code in their low eight bits, so
  // SQLITE_CONSTRAINT_UNIQUE, for example, is mapped like SQLITE_CONSTRAINT.
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return absl::OkStatus();
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return absl::UnavailableError(message);
    case SQLITE_CONSTRAINT:
      return absl::FailedPreconditionError(message);
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return absl::DataLossError(message);
    case SQLITE_INTERRUPT:
      return absl::CancelledError(message);
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
      return absl::PermissionDeniedError(message);
    default:
      return absl::InternalError(message);
  }
}

absl::Status SqliteError(sqlite3* db, int rc) {
  // Without a connection there is no per-connection message, so the generic text for the code is
  // used.
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return SqliteStatus(rc, msg != nullptr ? msg : sqlite3_errstr(rc));
}

bool IsBusy(const absl::Status& status) {
  if (status.ok()) return false;
  // The message checks also count as busy a lock error whose status code was changed on the way
  // up.
  return absl::IsUnavailable(status) ||
         absl::StrContains(status.message(), "database is locked") ||
         absl::StrContains(status.message(), "SQLITE_BUSY");
}

// --- Statement ---------------------------------------------------------------

absl::StatusOr<Statement> Statement::Prepare(sqlite3* db, std::string_view sql,
                                             bool persistent) {
  if (db == nullptr) return absl::FailedPreconditionError("sql: no database connection");
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                              persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, &tail);
  if (rc != SQLITE_OK) {
    absl::Status status = SqliteError(db, rc);
    sqlite3_finalize(stmt);
    return status;
  }
  // Empty or whitespace-only SQL prepares to no statement; that case is reported here instead of
  // returning a null handle.
  if (stmt == nullptr) return absl::InvalidArgumentError("sql: empty statement");
  // Built before the tail check, so an early return finalises the statement through the
  // destructor.
  Statement result(db, stmt);
  if (tail != nullptr) {
    for (const char* p = tail; p < sql.data() + sql.size(); ++p) {
      char c = *p;
      // Only whitespace and semicolons may follow the first statement; anything else, including an
      // SQL comment, is rejected.
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') {
        return absl::InvalidArgumentError(
            "sql: more than one statement in a prepared statement");
      }
    }
  }
  return result;
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement currently owned is finalised before the other one is taken over.
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

absl::Status Statement::BindResult(int rc) {
  if (rc == SQLITE_OK) return absl::OkStatus();
  // A parameter index outside 1 to ParameterCount gives SQLITE_RANGE, which is reported as
  // OutOfRange with the generic text.
  if (rc == SQLITE_RANGE) {
    return absl::OutOfRangeError(sqlite3_errstr(rc));
  }
  return SqliteError(db_, rc);
}

absl::Status Statement::BindInt64(int index, int64_t value) {
  return BindResult(sqlite3_bind_int64(stmt_, index, value));
}

absl::Status Statement::BindDouble(int index, double value) {
  return BindResult(sqlite3_bind_double(stmt_, index, value));
}

absl::Status Statement::BindText(int index, std::string_view value) {
  // A non-null pointer for the empty text keeps it '' rather than NULL.
  const char* data = value.data() != nullptr ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view does not need to outlive the call.
  return BindResult(sqlite3_bind_text64(stmt_, index, data, value.size(),
                                        SQLITE_TRANSIENT, SQLITE_UTF8));
}

absl::Status Statement::BindBlob(int index, std::string_view value) {
  // An empty blob is bound as a zero-length zeroblob, keeping it an empty value rather than NULL.
  if (value.empty()) return BindResult(sqlite3_bind_zeroblob(stmt_, index, 0));
  return BindResult(sqlite3_bind_blob64(stmt_, index, value.data(), value.size(),
                                        SQLITE_TRANSIENT));
}

absl::Status Statement::BindNull(int index) {
  return BindResult(sqlite3_bind_null(stmt_, index));
}

absl::StatusOr<bool> Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  absl::Status status = SqliteError(db_, rc);
  // Leave the statement ready to run again after a failure.
  sqlite3_reset(stmt_);
  return status;
}

absl::Status Statement::StepRow() {
  absl::StatusOr<bool> row = Step();
  if (!row.ok()) return row.status();
  // A statement that finishes without a row becomes the NotFound error that IsNoRows recognises.
  if (!*row) return NoRowsError();
  return absl::OkStatus();
}

absl::Status Statement::Exec() {
  // Rows produced along the way are discarded; only an error or the end stops the loop.
  for (;;) {
    absl::StatusOr<bool> row = Step();
    if (!row.ok()) return row.status();
    if (!*row) return absl::OkStatus();
  }
}

absl::Status Statement::Reset(bool clear_bindings) {
  // sqlite3_reset repeats the error of the last step; that error was already
  // reported by Step, so it is not a failure of the reset.
  sqlite3_reset(stmt_);
  if (clear_bindings) sqlite3_clear_bindings(stmt_);
  return absl::OkStatus();
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

std::string Statement::ColumnName(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? name : "";
}

int Statement::ColumnType(int column) const { return sqlite3_column_type(stmt_, column); }

bool Statement::ColumnIsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t Statement::ColumnInt64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double Statement::ColumnDouble(int column) const {
  return sqlite3_column_double(stmt_, column);
}

std::string Statement::ColumnText(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  // NULL reads as empty text; ColumnOptionalText tells the two apart.
  if (text == nullptr) return std::string();
  // The byte count is read after the text so it measures the converted text, and the explicit
  // length keeps embedded NUL bytes.
  int size = sqlite3_column_bytes(stmt_, column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

std::string Statement::ColumnBlob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  if (data == nullptr) return std::string();
  int size = sqlite3_column_bytes(stmt_, column);
  return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::optional<int64_t> Statement::ColumnOptionalInt64(int column) const {
  if (ColumnIsNull(column)) return std::nullopt;
  return ColumnInt64(column);
}

std::optional<double> Statement::ColumnOptionalDouble(int column) const {
  if (ColumnIsNull(column)) return std::nullopt;
  return ColumnDouble(column);
}

std::optional<std::string> Statement::ColumnOptionalText(int column) const {
  if (ColumnIsNull(column)) return std::nullopt;
  return ColumnText(column);
}

int Statement::ParameterCount() const { return sqlite3_bind_parameter_count(stmt_); }

std::string_view Statement::sql() const {
  const char* text = sqlite3_sql(stmt_);
  return text != nullptr ? std::string_view(text) : std::string_view();
}

// --- free functions ------------------------------------------------------------

absl::Status Exec(sqlite3* db, std::string_view sql) {
  if (db == nullptr) return absl::FailedPreconditionError("sql: no database connection");
  // Copied so that sqlite3_exec gets a NUL-terminated string; unlike Prepare, it runs every
  // statement in the text.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return absl::OkStatus();
  absl::Status status = SqliteStatus(rc, err != nullptr ? err : sqlite3_errmsg(db));
  // The status holds its own copy of the message, so err can be released here.
  sqlite3_free(err);
  return status;
}

absl::StatusOr<int64_t> QueryInt64(sqlite3* db, std::string_view sql) {
  absl::StatusOr<Statement> stmt = Statement::Prepare(db, sql);
  if (!stmt.ok()) return stmt.status();
  absl::Status status = stmt->StepRow();
  if (!status.ok()) return status;
  // Only the first column of the first row is read; a query with no row returns the NotFound error
  // from StepRow.
  return stmt->ColumnInt64(0);
}

}  // namespace orbisk::storage
