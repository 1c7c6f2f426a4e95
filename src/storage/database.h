// The database file: opening it, bringing its schema up to date, and the
// connection pool every part of the program shares.
//
//   ASSIGN_OR_RETURN(std::unique_ptr<Database> db, storage::Open(path));
//   ASSIGN_OR_RETURN(Lease conn, db->Acquire());
//   ASSIGN_OR_RETURN(Statement* stmt, conn->Cached("SELECT ..."));
//
// Open creates the file's directory, applies the per-connection settings
// (write-ahead log, 5 s busy timeout, page cache, memory map, foreign keys) and
// runs the schema steps: base tables, the full-text index over page text
// (rebuilt when `user_version` is 0), the upgrade statements that add what an
// older file lacks, and the merge of duplicate integration accounts.
//
// Thread-safety: Database is safe for concurrent use. Connections are made
// lazily up to the maximum (FENM_DB_MAX_OPEN_CONNS) and idle ones are reused;
// Acquire blocks while every connection is leased. A Lease, a Connection and
// a Transaction belong to one thread at a time.
#ifndef ORBISK_STORAGE_DATABASE_H_
#define ORBISK_STORAGE_DATABASE_H_

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "common/context.h"
#include "storage/sqlite.h"

namespace orbisk::storage {

// Per-open tuning read from the environment.
struct DatabaseSettings {
  // FENM_DB_MAX_OPEN_CONNS; also the maximum of idle connections. Default:
  // logical CPUs available to the process, clamped to 4..8.
  int max_open_conns = 4;
  // FENM_DB_CACHE_SIZE_KB, page cache per connection. Default: 262144.
  int64_t cache_size_kb = 262144;
  // FENM_DB_MMAP_SIZE_BYTES, memory-mapped I/O size. Default: 268435456.
  int64_t mmap_size_bytes = 268435456;
};

// Reads the three variables; a variable counts only when it is a decimal
// integer greater than 0 (values from the environment are not clamped).
DatabaseSettings SettingsFromEnvironment();

// The CPU-derived default for max_open_conns (4..8).
int DefaultMaxOpenConns();

// "file:" + absolute_path with '%', '?' and '#' percent-encoded, so that a
// path containing them opens that very file.
std::string DatabaseURI(std::string_view absolute_path);

// One SQLite connection with its pragmas applied and a cache of prepared
// statements.
class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }

  // A statement prepared once per connection and kept for reuse, keyed by its
  // SQL text. It comes back reset with every parameter NULL. The pointer stays
  // valid while the connection lives; use it only under the same lease, and
  // finish with it before asking for the same SQL again (that resets it).
  absl::StatusOr<Statement*> Cached(std::string_view sql);

  // Runs a batch of statements (see storage::Exec).
  absl::Status Exec(std::string_view sql) { return storage::Exec(db_, sql); }

 private:
  friend class ConnectionPool;
  explicit Connection(sqlite3* db) : db_(db) {}
  // Makes the connection fit for the next user: rolls back a transaction left
  // open and resets every cached statement.
  void Recycle();

  sqlite3* db_;
  std::map<std::string, std::unique_ptr<Statement>, std::less<>> cache_;
};

class Database;

// Page cache of a scanning connection, in KiB (SQLite's own default).
inline constexpr int64_t kScanCacheKiB = 2000;

// While one lives, its connection reads through a small page cache and
// without the memory map, and gets both settings back afterwards. A scan
// reads each page once: a large cache only makes each read a fresh
// allocation that is never read again, and every mapped page it touches
// stays in the process's resident memory until the map is dropped.
//
//   ASSIGN_OR_RETURN(Lease conn, db->Acquire(ctx));
//   ScanCache scan(*conn, *db);
//   ... step through the rows ...
//
// Failures to change a setting are ignored: the scan then runs with the
// connection's own. Guards may nest on one connection; each restores what
// it found.
class ScanCache {
 public:
  explicit ScanCache(Connection& conn);
  // Kept for callers that hold the database at hand.
  ScanCache(Connection& conn, const Database&) : ScanCache(conn) {}
  ~ScanCache();
  ScanCache(const ScanCache&) = delete;
  ScanCache& operator=(const ScanCache&) = delete;

 private:
  Connection& conn_;
  // The settings found, as the pragmas report them; nullopt when unchanged.
  std::optional<int64_t> cache_size_;
  std::optional<int64_t> mmap_size_;
};

class ConnectionPool;

// Exclusive use of one pooled connection; returns it to the pool on
// destruction (or Release). Move-only.
class Lease {
 public:
  Lease() = default;
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();

  Connection* operator->() const { return conn_.get(); }
  Connection& operator*() const { return *conn_; }
  sqlite3* handle() const { return conn_ ? conn_->handle() : nullptr; }
  explicit operator bool() const { return conn_ != nullptr; }

  // Returns the connection to the pool now.
  void Release();

 private:
  friend class ConnectionPool;
  Lease(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> conn);

  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<Connection> conn_;
};

class Database {
 public:
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Leases a connection: an idle one, else a new one while fewer than
  // max_open_conns exist, else waits for one to come back. Errors: the
  // connection's open or pragma failure (SQLite's text);
  // FailedPrecondition("sql: database is closed") after Close; the context's
  // error when it is cancelled while waiting.
  absl::StatusOr<Lease> Acquire(const ContextPtr& ctx = nullptr);

  // Runs a batch of statements on a pooled connection.
  absl::Status Exec(std::string_view sql);

  // Closes idle connections and refuses new leases; leased connections are
  // closed when they come back. Returns the last close failure. Idempotent.
  absl::Status Close();

  // The absolute path of the file and the settings in force.
  const std::string& path() const { return path_; }
  const DatabaseSettings& settings() const { return settings_; }

  // Connections currently open (leased or idle).
  int OpenConnections() const;

  // Frees the page cache of the idle connections and drops their mapping
  // of the file (mapped again on the next read, with the same settings).
  // A connection that writes page after page fills both with pages it will
  // not read again; a long writer calls this now and then to keep its
  // memory flat.
  void ReleaseMemory();

 private:
  friend absl::StatusOr<std::unique_ptr<Database>> Open(std::string_view path);
  Database(std::string path, DatabaseSettings settings,
           std::shared_ptr<ConnectionPool> pool);

  std::string path_;
  DatabaseSettings settings_;
  std::shared_ptr<ConnectionPool> pool_;
};

// Opens (creating when missing) the database file at `path` and brings its
// schema up to date. Errors: directory creation ("mkdir <dir>: <reason>"), the
// absolute path, and SQLite's text for the base schema and full-text steps;
// upgrade statements that fail (a column already there) are ignored.
absl::StatusOr<std::unique_ptr<Database>> Open(std::string_view path);

// A transaction on one leased connection: BEGIN on creation, COMMIT or
// ROLLBACK once; the destructor rolls back when neither ran. Move-only.
class Transaction {
 public:
  enum class Mode { kDeferred, kImmediate };

  // BEGIN (or BEGIN IMMEDIATE, which takes the write lock at once and waits
  // for it up to the busy timeout).
  static absl::StatusOr<Transaction> Begin(Database* db, Mode mode = Mode::kDeferred,
                                           const ContextPtr& ctx = nullptr);

  Transaction(Transaction&&) noexcept = default;
  Transaction& operator=(Transaction&& other) noexcept;
  ~Transaction();

  Connection& conn() const { return *lease_; }
  sqlite3* handle() const { return lease_.handle(); }

  // Both return FailedPrecondition("sql: transaction has already been
  // committed or rolled back") when called a second time. A failed COMMIT
  // rolls back.
  absl::Status Commit();
  absl::Status Rollback();

  // True once the transaction is over: committed, rolled back, or rolled
  // back by SQLite itself after a failure (a full disk, an I/O error), when
  // nothing done in it will be kept.
  bool Ended() const;

 private:
  explicit Transaction(Lease lease) : lease_(std::move(lease)) {}
  Lease lease_;
};

}  // namespace orbisk::storage

#endif  // ORBISK_STORAGE_DATABASE_H_
