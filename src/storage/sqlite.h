// A thin, safe layer over the SQLite C API used for every SQL statement of
// the system.
//
//   ASSIGN_OR_RETURN(Statement stmt, Statement::Prepare(conn, "SELECT name FROM properties WHERE id = ?"));
//   RETURN_IF_ERROR(stmt.BindAll(id));
//   RETURN_IF_ERROR(stmt.StepRow());      // NotFound("sql: no rows in result set")
//   std::string name = stmt.ColumnText(0);
//
// Values always travel as bound parameters; nothing here builds SQL text from
// values. Errors carry SQLite's own message text (sqlite3_errmsg), for
// example "database is locked" or "no such table: x".
//
// Thread-safety: a Statement belongs to one connection and must be used by
// one thread at a time, like the connection itself (see database.h for the
// pool that hands connections to threads). The free functions are
// thread-compatible in the same sense.
#ifndef ORBISK_STORAGE_SQLITE_H_
#define ORBISK_STORAGE_SQLITE_H_

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace orbisk::storage {

// Text of the error a single-row query returns when it finds no row. The
// status code is NotFound; callers wrap it with their context, as in
// "get property 3: sql: no rows in result set".
inline constexpr std::string_view kNoRows = "sql: no rows in result set";

// NotFound(kNoRows).
absl::Status NoRowsError();
// True for the status returned by NoRowsError (also when wrapped).
bool IsNoRows(const absl::Status& status);

// Converts an SQLite result code and message into a status whose message is
// `message` as given. Codes: SQLITE_BUSY / SQLITE_LOCKED -> Unavailable,
// SQLITE_CONSTRAINT -> FailedPrecondition, SQLITE_NOTADB / SQLITE_CORRUPT ->
// DataLoss, SQLITE_INTERRUPT -> Cancelled, SQLITE_CANTOPEN / SQLITE_PERM /
// SQLITE_READONLY -> PermissionDenied, anything else -> Internal.
absl::Status SqliteStatus(int rc, std::string_view message);
// The status for the last failure on `db` (sqlite3_errmsg text).
absl::Status SqliteError(sqlite3* db, int rc);
// True when the status is SQLite's busy condition ("database is locked" and
// the like); the writer may retry.
bool IsBusy(const absl::Status& status);

// A blob parameter (bound as SQLITE_BLOB rather than text).
struct Blob {
  std::string_view data;
};

// A prepared statement. Move-only; finalised on destruction.
class Statement {
 public:
  // Prepares exactly one statement. Trailing text other than white space and
  // semicolons is rejected (InvalidArgument), so a statement never silently
  // drops a part of its text. `persistent` hints that the statement is kept
  // and run many times.
  static absl::StatusOr<Statement> Prepare(sqlite3* db, std::string_view sql,
                                           bool persistent = false);

  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameter binding; `index` is 1-based as in SQLite. Texts and blobs are
  // copied, so the argument need not outlive the call.
  absl::Status BindInt64(int index, int64_t value);
  absl::Status BindDouble(int index, double value);
  absl::Status BindText(int index, std::string_view value);
  absl::Status BindBlob(int index, std::string_view value);
  absl::Status BindNull(int index);

  // Overloads for BindAll: integers and bool bind as INTEGER, floating point
  // as REAL, strings as TEXT, Blob as BLOB, nullptr / std::nullopt as NULL and
  // std::optional<T> as T or NULL.
  template <class T>
  absl::Status Bind(int index, const T& value);

  // Binds args to parameters 1..N in order.
  template <class... Args>
  absl::Status BindAll(const Args&... args) {
    absl::Status status;
    int index = 0;
    ((status.ok() ? (status = Bind(++index, args), 0) : 0), ...);
    return status;
  }

  // Advances to the next row: true when a row is available, false when the
  // statement has finished. Errors carry sqlite3_errmsg.
  absl::StatusOr<bool> Step();
  // Steps once and requires a row: NotFound(kNoRows) when there is none.
  absl::Status StepRow();
  // Runs the statement to completion, discarding any rows.
  absl::Status Exec();

  // Resets the statement so it can run again; with clear_bindings every
  // parameter becomes NULL.
  absl::Status Reset(bool clear_bindings = true);

  int ColumnCount() const;
  std::string ColumnName(int column) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int ColumnType(int column) const;
  bool ColumnIsNull(int column) const;
  // Plain getters map NULL to 0, 0.0 and "".
  int64_t ColumnInt64(int column) const;
  double ColumnDouble(int column) const;
  std::string ColumnText(int column) const;
  std::string ColumnBlob(int column) const;
  // NULL-aware getters: std::nullopt for NULL.
  std::optional<int64_t> ColumnOptionalInt64(int column) const;
  std::optional<double> ColumnOptionalDouble(int column) const;
  std::optional<std::string> ColumnOptionalText(int column) const;

  // Number of parameters the statement takes (highest parameter index).
  int ParameterCount() const;
  std::string_view sql() const;
  sqlite3_stmt* raw() const { return stmt_; }
  bool valid() const { return stmt_ != nullptr; }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  absl::Status BindResult(int rc);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs a batch of statements separated by semicolons (sqlite3_exec). Stops at
// the first failing statement and returns its error; the statements before it
// stay applied. Nothing here is parameterised: use Statement for values.
absl::Status Exec(sqlite3* db, std::string_view sql);

// Runs a query that returns one integer in its first column (for example
// "PRAGMA user_version"); NotFound(kNoRows) when it returns no row.
absl::StatusOr<int64_t> QueryInt64(sqlite3* db, std::string_view sql);

// ---------------------------------------------------------------------------

template <class T>
absl::Status Statement::Bind(int index, const T& value) {
  using U = std::decay_t<T>;
  if constexpr (std::is_same_v<U, std::nullptr_t> || std::is_same_v<U, std::nullopt_t>) {
    return BindNull(index);
  } else if constexpr (std::is_same_v<U, bool>) {
    return BindInt64(index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
    return BindInt64(index, static_cast<int64_t>(value));
  } else if constexpr (std::is_floating_point_v<U>) {
    return BindDouble(index, static_cast<double>(value));
  } else if constexpr (std::is_same_v<U, Blob>) {
    return BindBlob(index, value.data);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return BindText(index, std::string_view(value));
  } else {
    // std::optional<V>
    if (!value.has_value()) return BindNull(index);
    return Bind(index, *value);
  }
}

}  // namespace orbisk::storage

#endif  // ORBISK_STORAGE_SQLITE_H_
