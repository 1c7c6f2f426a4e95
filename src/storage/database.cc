/*
 * Opens and manages an SQLite database. Open creates the directory, resolves an absolute path,
 * builds a ConnectionPool from environment settings, then brings the schema up to date on one
 * leased connection. The pool hands out connections as Leases, opening new ones up to a limit and
 * keeping returned ones in an idle list guarded by a mutex. A Lease gives its connection back when
 * destroyed or moved over. Connections cache prepared statements by SQL text; ScanCache trims
 * cache and memory mapping for long reads; Transaction wraps a lease in BEGIN and COMMIT or
 * ROLLBACK.
 */
#include "storage/database.h"

#include <errno.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "common/status_macros.h"
#include "storage/schema.h"

namespace orbisk::storage {

namespace {

// Milliseconds SQLite waits on a locked file before reporting it busy.
constexpr int kBusyTimeoutMs = 5000;
constexpr absl::string_view kClosedText = "sql: database is closed";
constexpr absl::string_view kTxDoneText =
    "sql: transaction has already been committed or rolled back";

// A decimal integer: optional sign, digits, no blanks, within 64 bits.
std::optional<int64_t> ParseDecimal(std::string_view s) {
  // Rejects blanks anywhere, a lone sign, and values outside 64 bits.
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  // A negative number may reach 2^63, so INT64_MIN parses; a positive one stops at INT64_MAX.
  const uint64_t limit =
      negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checks that value * 10 + digit stays within the limit before computing it.
    // "9223372036854775808" reaches value 922337203685477580 with digit 8, and (limit - 8) / 10 is
    // 922337203685477579, so it is rejected; with a "-" the limit is 2^63 and the same digits
    // pass.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // 2^63 cannot be negated as an int64_t, so it maps straight to the minimum.
  if (negative) return value == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                    : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

std::optional<int64_t> PositiveEnv(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::optional<int64_t> value = ParseDecimal(raw);
  // Unset, unparsable, zero and negative values all return nullopt, so the caller keeps its
  // default.
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

std::string ErrnoText(int err) {
  // Lower-case first letter, as system error texts read inside a message.
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = absl::ascii_tolower(static_cast<unsigned char>(text[0]));
  return text;
}

// mkdir -p with mode 0700 for every directory it creates.
absl::Status MakeDirectories(const std::filesystem::path& dir) {
  // An empty path, from a file name with no directory, needs nothing made.
  if (dir.empty()) return absl::OkStatus();
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    // An existing path that is not a directory fails with the ENOTDIR text.
    if (S_ISDIR(st.st_mode)) return absl::OkStatus();
    return absl::FailedPreconditionError(
        absl::StrCat("mkdir ", dir.string(), ": ", ErrnoText(ENOTDIR)));
  }
  std::filesystem::path parent = dir.parent_path();
  // Parents are made first; the parent != dir test stops at "/", whose parent is itself.
  if (!parent.empty() && parent != dir) RETURN_IF_ERROR(MakeDirectories(parent));
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int err = errno;
    // EEXIST with a directory now present means it appeared between the stat and the mkdir, which
    // counts as success.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return absl::OkStatus();
    }
    return absl::FailedPreconditionError(
        absl::StrCat("mkdir ", dir.string(), ": ", ErrnoText(err)));
  }
  return absl::OkStatus();
}

absl::StatusOr<std::string> AbsolutePath(std::string_view path) {
  std::filesystem::path p{std::string(path)};
  if (p.is_relative()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return absl::FailedPreconditionError(absl::StrCat("getwd: ", ec.message()));
    p = cwd / p;
  }
  // lexically_normal removes "." and ".." without touching the file system, and the loop then
  // strips trailing slashes except a lone "/". For example, "data/./x/../db" in "/srv" gives
  // "/srv/data/db".
  std::string clean = p.lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

}  // namespace

// --- settings --------------------------------------------------------------------

int DefaultMaxOpenConns() {
  int cpus = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the CPUs this process may run on; if that fails or gives none, the online processor
  // count is used.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus <= 0) cpus = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  // Keeps the result between 4 and 8: 2 CPUs give 4, 16 give 8.
  return std::clamp(cpus, 4, 8);
}

DatabaseSettings SettingsFromEnvironment() {
  DatabaseSettings s;
  s.max_open_conns = DefaultMaxOpenConns();
  if (auto v = PositiveEnv("FENM_DB_MAX_OPEN_CONNS")) {
    // Capped at INT_MAX because the setting is an int.
    s.max_open_conns = static_cast<int>(
        std::min<int64_t>(*v, std::numeric_limits<int>::max()));
  }
  if (auto v = PositiveEnv("FENM_DB_CACHE_SIZE_KB")) s.cache_size_kb = *v;
  if (auto v = PositiveEnv("FENM_DB_MMAP_SIZE_BYTES")) s.mmap_size_bytes = *v;
  return s;
}

std::string DatabaseURI(std::string_view absolute_path) {
  std::string uri = "file:";
  uri.reserve(uri.size() + absolute_path.size());
  // Escapes "%", "?" and "#", which the URI form would otherwise read as an escape, a query or a
  // fragment: "/tmp/a?b" becomes "file:/tmp/a%3Fb".
  for (char c : absolute_path) {
    switch (c) {
      case '%': uri += "%25"; break;
      case '?': uri += "%3F"; break;
      case '#': uri += "%23"; break;
      default: uri += c;
    }
  }
  return uri;
}

// --- Connection -------------------------------------------------------------------

Connection::~Connection() {
  cache_.clear();  // statements must be finalised before the connection closes
  sqlite3_close_v2(db_);
}

absl::StatusOr<Statement*> Connection::Cached(std::string_view sql) {
  // Prepares each distinct SQL text once per connection and keeps it; the returned pointer belongs
  // to the cache and stays valid until the cache is cleared.
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    ASSIGN_OR_RETURN(Statement stmt, Statement::Prepare(db_, sql, /*persistent=*/true));
    it = cache_.emplace(std::string(sql), std::make_unique<Statement>(std::move(stmt))).first;
  } else {
    // A reused statement is reset so it starts over; any error from the reset is ignored.
    it->second->Reset().IgnoreError();
  }
  return it->second.get();
}

void Connection::Recycle() {
  // Leaves no statement mid-step and no transaction open, so the next lease starts in autocommit
  // mode.
  for (auto& [sql, stmt] : cache_) stmt->Reset().IgnoreError();
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// --- ScanCache -------------------------------------------------------------------------

ScanCache::ScanCache(Connection& conn) : conn_(conn) {
  // cache_size reads back negative for KiB, positive for pages.
  if (absl::StatusOr<int64_t> kib = QueryInt64(conn_.handle(), "PRAGMA cache_size");
      kib.ok() && (*kib < 0 ? -*kib > kScanCacheKiB : *kib * 4 > kScanCacheKiB) &&
      conn_.Exec(absl::StrCat("PRAGMA cache_size = -", kScanCacheKiB)).ok()) {
    // The old value is kept only when the lower setting took effect, so the destructor restores
    // only what changed; a positive value counts as 4 KiB pages, so 2000 pages reads as 8000 KiB.
    cache_size_ = *kib;
  }
  // Memory mapping is turned off for the scan when it is on, and its old size is remembered.
  if (absl::StatusOr<int64_t> bytes = QueryInt64(conn_.handle(), "PRAGMA mmap_size");
      bytes.ok() && *bytes > 0 && conn_.Exec("PRAGMA mmap_size = 0").ok()) {
    mmap_size_ = *bytes;
  }
}

ScanCache::~ScanCache() {
  // Restores in the reverse order of the constructor, ignoring errors.
  if (mmap_size_.has_value()) {
    (void)conn_.Exec(absl::StrCat("PRAGMA mmap_size = ", *mmap_size_));
  }
  if (cache_size_.has_value()) {
    (void)conn_.Exec(absl::StrCat("PRAGMA cache_size = ", *cache_size_));
  }
}

// --- ConnectionPool -----------------------------------------------------------------

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  // No connection is opened until the first Acquire.
  ConnectionPool(std::string uri, DatabaseSettings settings)
      : uri_(std::move(uri)), settings_(settings) {}

  absl::StatusOr<Lease> Acquire(const ContextPtr& ctx) {
    {
      absl::MutexLock lock(&mu_);
      auto ready = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
        // The wait ends when the pool is closed, an idle connection exists, or there is room to
        // open another.
        return closed_ || !idle_.empty() || open_ < settings_.max_open_conns;
      };
      while (!ready()) {
        // With a context the wait wakes every 50 ms and returns the context's error once it has
        // one; without a context it waits until ready.
        if (ctx != nullptr) {
          RETURN_IF_ERROR(ctx->Err());
          mu_.AwaitWithTimeout(absl::Condition(&ready), absl::Milliseconds(50));
        } else {
          mu_.Await(absl::Condition(&ready));
        }
      }
      // Once closed, every Acquire fails, even after a wait.
      if (closed_) return absl::FailedPreconditionError(kClosedText);
      if (!idle_.empty()) {
        // Takes the most recently returned connection.
        std::unique_ptr<Connection> conn = std::move(idle_.back());
        idle_.pop_back();
        // The lease holds a shared pointer to the pool, so the pool outlives every lease, even
        // after the Database is gone.
        return Lease(shared_from_this(), std::move(conn));
      }
      ++open_;  // reserve the slot; the connection is made outside the lock
    }
    absl::StatusOr<std::unique_ptr<Connection>> conn = NewConnection();
    if (!conn.ok()) {
      absl::MutexLock lock(&mu_);
      // Frees the reserved slot, so a failed open does not shrink the pool for good.
      --open_;
      return conn.status();
    }
    return Lease(shared_from_this(), *std::move(conn));
  }

  void Release(std::unique_ptr<Connection> conn) {
    // Recycled before locking, since the reset and rollback touch only this connection.
    conn->Recycle();
    absl::MutexLock lock(&mu_);
    // After Close, or when the idle list is full, the connection is closed rather than kept, and
    // its slot is freed.
    if (closed_ || static_cast<int>(idle_.size()) >= settings_.max_open_conns) {
      --open_;
      // Closing outside the lock is not worth the complexity: close is quick
      // once the statements are finalised.
      conn.reset();
      return;
    }
    idle_.push_back(std::move(conn));
  }

  // Only idle connections close here; leased ones close when returned, because Release sees
  // closed_. A second call finds nothing idle and returns OK.
  absl::Status Close() {
    std::vector<std::unique_ptr<Connection>> idle;
    {
      absl::MutexLock lock(&mu_);
      closed_ = true;
      idle.swap(idle_);
      open_ -= static_cast<int>(idle.size());
    }
    absl::Status last;
    for (auto& conn : idle) {
      // Statements are finalised first so that sqlite3_close can succeed.
      conn->cache_.clear();
      int rc = sqlite3_close(conn->db_);
      if (rc != SQLITE_OK) {
        // The last failure is the one returned, and close_v2 closes that handle once its remaining
        // objects are freed.
        last = SqliteError(conn->db_, rc);
        sqlite3_close_v2(conn->db_);
      }
      // Nulled so the Connection destructor has no handle left to close.
      conn->db_ = nullptr;
    }
    return last;
  }

  int OpenConnections() const {
    absl::MutexLock lock(&mu_);
    // Counts leased and idle connections, plus slots reserved by an Acquire that is still opening
    // one.
    return open_;
  }

  // Touches idle connections only; leased ones are left alone.
  void ReleaseMemory() {
    // Setting the map size to 0 unmaps the file; the setting in force maps
    // it again on the next read.
    const std::string unmap = "PRAGMA mmap_size = 0;";
    const std::string remap = absl::StrCat("PRAGMA mmap_size = ", settings_.mmap_size_bytes, ";");
    absl::MutexLock lock(&mu_);
    for (auto& conn : idle_) {
      sqlite3_db_release_memory(conn->db_);
      if (settings_.mmap_size_bytes > 0) {
        sqlite3_exec(conn->db_, unmap.c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(conn->db_, remap.c_str(), nullptr, nullptr, nullptr);
      }
    }
  }

 private:
  absl::StatusOr<std::unique_ptr<Connection>> NewConnection() {
    sqlite3* db = nullptr;
    // NOMUTEX drops SQLite's per-connection locking, since the pool hands each connection to one
    // lease at a time.
    int rc = sqlite3_open_v2(uri_.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                 SQLITE_OPEN_NOMUTEX,
                             nullptr);
    // A failed open may still give a handle, which carries the error text and is then closed.
    if (rc != SQLITE_OK) {
      absl::Status status = SqliteError(db, rc);
      sqlite3_close_v2(db);
      return status;
    }
    std::unique_ptr<Connection> conn(new Connection(db));
    // Waiting for the lock starts before the first pragma, which already
    // needs the file (journal_mode).
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    const std::string pragmas = absl::StrCat(
        "PRAGMA journal_mode = WAL;"
        "PRAGMA busy_timeout = ", kBusyTimeoutMs, ";"
        "PRAGMA synchronous = NORMAL;"
        "PRAGMA temp_store = MEMORY;"
        "PRAGMA cache_size = -", settings_.cache_size_kb, ";"
        "PRAGMA mmap_size = ", settings_.mmap_size_bytes, ";"
        "PRAGMA foreign_keys = ON;");
    RETURN_IF_ERROR(conn->Exec(pragmas));
    return conn;
  }

  const std::string uri_;
  const DatabaseSettings settings_;
  mutable absl::Mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_ ABSL_GUARDED_BY(mu_);
  int open_ ABSL_GUARDED_BY(mu_) = 0;
  bool closed_ ABSL_GUARDED_BY(mu_) = false;
};

// --- Lease ---------------------------------------------------------------------------

Lease::Lease(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

Lease::Lease(Lease&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)) {}

// Gives back whatever this lease holds before taking over the other's connection.
Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

Lease::~Lease() { Release(); }

void Lease::Release() {
  // The connection returns only when both pointers are set; resetting both makes a repeated call
  // or a moved-from lease harmless.
  if (conn_ != nullptr && pool_ != nullptr) pool_->Release(std::move(conn_));
  conn_.reset();
  pool_.reset();
}

// --- Database ------------------------------------------------------------------------

Database::Database(std::string path, DatabaseSettings settings,
                   std::shared_ptr<ConnectionPool> pool)
    : path_(std::move(path)), settings_(settings), pool_(std::move(pool)) {}

// Close errors are ignored; leases still out keep the pool alive and close their connections when
// returned.
Database::~Database() { Close().IgnoreError(); }

absl::StatusOr<Lease> Database::Acquire(const ContextPtr& ctx) { return pool_->Acquire(ctx); }

absl::Status Database::Exec(std::string_view sql) {
  ASSIGN_OR_RETURN(Lease lease, Acquire());
  return lease->Exec(sql);
}

absl::Status Database::Close() { return pool_->Close(); }

int Database::OpenConnections() const { return pool_->OpenConnections(); }

void Database::ReleaseMemory() { pool_->ReleaseMemory(); }

// --- Open ------------------------------------------------------------------------------

namespace {

// What the file already holds, read once per open so that the steady-state
// path skips statements that would change nothing: a CREATE ... IF NOT
// EXISTS of an object that exists, or an ALTER TABLE ... ADD COLUMN of a
// column that exists (which would fail and be ignored). Skipping them leaves
// the schema exactly as running them would.
class SchemaState {
 public:
  // Records every schema object name, the table names, and the lower-cased column names of three
  // tables, all once. Objects created later in Open are not added, so checks keep answering from
  // the state as loaded.
  absl::Status Load(sqlite3* db) {
    ASSIGN_OR_RETURN(Statement objects,
                     Statement::Prepare(db, "SELECT type, name FROM sqlite_master"));
    for (;;) {
      ASSIGN_OR_RETURN(bool row, objects.Step());
      if (!row) break;
      names_.insert(objects.ColumnText(1));
      if (objects.ColumnText(0) == "table") tables_.insert(objects.ColumnText(1));
    }
    ASSIGN_OR_RETURN(Statement columns,
                     Statement::Prepare(db, "SELECT name FROM pragma_table_info(?)"));
    // One prepared statement serves the three tables, reset and rebound for each; a missing table
    // gets an empty column set.
    for (const char* table : {"scrape_results", "properties", "scrape_result_snapshots"}) {
      RETURN_IF_ERROR(columns.Reset());
      RETURN_IF_ERROR(columns.BindText(1, table));
      auto& set = columns_[table];
      for (;;) {
        ASSIGN_OR_RETURN(bool row, columns.Step());
        if (!row) break;
        set.insert(absl::AsciiStrToLower(columns.ColumnText(0)));
      }
    }
    return absl::OkStatus();
  }

  bool HasTable(const std::string& name) const { return tables_.count(name) > 0; }

  // True when running `stmt` now could not change the schema.
  bool AlreadyApplied(std::string_view stmt) const {
    constexpr std::string_view kAlter = "ALTER TABLE ";
    constexpr std::string_view kAdd = " ADD COLUMN ";
    constexpr std::string_view kIfNotExists = "IF NOT EXISTS ";
    // Parses "ALTER TABLE <table> ADD COLUMN <column> ...": the table is the text between the two
    // keywords, and the column is the first word after ADD COLUMN, compared lower-cased. "ALTER
    // TABLE properties ADD COLUMN Foo TEXT" counts as applied once "foo" is a column of
    // properties.
    if (stmt.substr(0, kAlter.size()) == kAlter) {
      size_t add = stmt.find(kAdd);
      if (add == std::string_view::npos) return false;
      std::string table(stmt.substr(kAlter.size(), add - kAlter.size()));
      std::string_view rest = stmt.substr(add + kAdd.size());
      std::string column(rest.substr(0, rest.find(' ')));
      auto it = columns_.find(table);
      return it != columns_.end() && it->second.count(absl::AsciiStrToLower(column)) > 0;
    }
    size_t pos = stmt.find(kIfNotExists);
    // Only CREATE statements with IF NOT EXISTS can be skipped; any other statement returns false
    // and runs.
    if (stmt.substr(0, 7) != "CREATE " || pos == std::string_view::npos) return false;
    std::string_view rest = stmt.substr(pos + kIfNotExists.size());
    // The name ends at a space or "(", so "CREATE INDEX IF NOT EXISTS idx ON t(a)" checks "idx".
    std::string name(rest.substr(0, rest.find_first_of(" (")));
    return names_.count(name) > 0;
  }

 private:
  std::set<std::string> names_;
  std::set<std::string> tables_;
  std::map<std::string, std::set<std::string>> columns_;
};

// Builds the full-text index when it is missing or not yet marked current
// (user_version 0). Runs in one write transaction so that a crash or a
// concurrent opener never sees half of it.
absl::Status EnsureFullText(Connection& conn, const SchemaState& state) {
  ASSIGN_OR_RETURN(int64_t version, QueryInt64(conn.handle(), "PRAGMA user_version"));
  // Skipped only when the table exists and user_version is above 0; otherwise every rebuild
  // statement runs again.
  if (state.HasTable("scrape_results_fts") && version > 0) return absl::OkStatus();

  // BEGIN IMMEDIATE takes the write lock at once, waiting up to the busy timeout, so concurrent
  // openers rebuild one after another.
  RETURN_IF_ERROR(conn.Exec("BEGIN IMMEDIATE"));
  auto body = [&]() -> absl::Status {
    for (std::string_view stmt : schema::kFullTextRebuild) RETURN_IF_ERROR(conn.Exec(stmt));
    // A failure to fill the index content is ignored and does not stop the commit.
    conn.Exec(schema::kFullTextRebuildContent).IgnoreError();
    // Set inside the transaction, so the index is marked current only if the rebuild commits.
    return conn.Exec("PRAGMA user_version = 1");
  };
  absl::Status status = body();
  if (!status.ok()) {
    conn.Exec("ROLLBACK").IgnoreError();
    return status;
  }
  status = conn.Exec("COMMIT");
  // A failed COMMIT leaves the transaction open, so it is rolled back.
  if (!status.ok()) conn.Exec("ROLLBACK").IgnoreError();
  return status;
}

// Runs the statements in order; the first failure stops and is returned.
template <size_t N>
absl::Status RunBatch(Connection& conn, const SchemaState& state,
                      const std::array<std::string_view, N>& batch) {
  for (std::string_view stmt : batch) {
    if (!state.AlreadyApplied(stmt)) RETURN_IF_ERROR(conn.Exec(stmt));
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::unique_ptr<Database>> Open(std::string_view path) {
  // 1-2. Directory and absolute path.
  RETURN_IF_ERROR(MakeDirectories(std::filesystem::path(std::string(path)).parent_path()));
  ASSIGN_OR_RETURN(std::string abs, AbsolutePath(path));

  // 3-4. Settings and the pool; no connection is made yet.
  DatabaseSettings settings = SettingsFromEnvironment();
  auto pool = std::make_shared<ConnectionPool>(DatabaseURI(abs), settings);
  std::unique_ptr<Database> db(new Database(abs, settings, pool));

  absl::Status status = [&]() -> absl::Status {
    // The lease lives only inside this lambda, so its connection is back in the pool before a
    // failure's Close, which can then close it.
    ASSIGN_OR_RETURN(Lease lease, db->Acquire());
    Connection& conn = *lease;
    SchemaState state;
    RETURN_IF_ERROR(state.Load(conn.handle()));
    // 5. Base schema.
    RETURN_IF_ERROR(RunBatch(conn, state, schema::kBaseSchema));
    // 6. Full-text index.
    RETURN_IF_ERROR(EnsureFullText(conn, state));
    // 7. Upgrade statements; each may fail harmlessly (column already there).
    for (std::string_view stmt : schema::kUpgradeStatements) {
      // Checked against the state loaded before step 5, so a column added since is still seen as
      // missing.
      if (!state.AlreadyApplied(stmt)) conn.Exec(stmt).IgnoreError();
    }
    // The page indexes name columns an older file gains only in step 7, so
    // they are made here rather than with the base schema.
    RETURN_IF_ERROR(RunBatch(conn, state, schema::kPageIndexes));
    RETURN_IF_ERROR(RunBatch(conn, state, schema::kReportIndexes));
    // 8. Duplicate integration accounts. Once the unique index exists there
    // can be no duplicates left to merge.
    if (!state.AlreadyApplied(schema::kIntegrationAccountsUniqueIndex)) {
      // Both run only when the unique index was absent at load; their errors are ignored, so a
      // failed index is tried again at the next Open.
      conn.Exec(schema::kMergeIntegrationAccounts).IgnoreError();
      conn.Exec(schema::kIntegrationAccountsUniqueIndex).IgnoreError();
    }
    // 9.
    conn.Exec("PRAGMA optimize").IgnoreError();
    return absl::OkStatus();
  }();
  if (!status.ok()) {
    // On failure the pool is closed, leaving no connection open behind the error.
    db->Close().IgnoreError();
    return status;
  }
  return db;
}

// --- Transaction -------------------------------------------------------------------------

absl::StatusOr<Transaction> Transaction::Begin(Database* db, Mode mode, const ContextPtr& ctx) {
  if (db == nullptr) return absl::FailedPreconditionError("sql: no database");
  ASSIGN_OR_RETURN(Lease lease, db->Acquire(ctx));
  // Immediate mode takes the write lock at BEGIN; plain BEGIN waits for the first access. If BEGIN
  // fails, the lease is destroyed and its connection returned.
  RETURN_IF_ERROR(lease->Exec(mode == Mode::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN"));
  return Transaction(std::move(lease));
}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    // An open transaction is rolled back before taking over the other; on an empty one Rollback
    // returns an error, which is ignored.
    Rollback().IgnoreError();
    lease_ = std::move(other.lease_);
  }
  return *this;
}

// Rolls back if still open; after Commit or Rollback the lease is empty and the error is ignored.
Transaction::~Transaction() { Rollback().IgnoreError(); }

absl::Status Transaction::Commit() {
  if (!lease_) return absl::FailedPreconditionError(kTxDoneText);
  absl::Status status = lease_->Exec("COMMIT");
  // A failed COMMIT leaves the transaction open (busy); Release rolls it back.
  lease_.Release();
  return status;
}

bool Transaction::Ended() const {
  // Also true while still leased if the connection is back in autocommit mode, as when SQLite
  // ended the transaction itself.
  return !lease_ || sqlite3_get_autocommit(lease_.handle()) != 0;
}

absl::Status Transaction::Rollback() {
  if (!lease_) return absl::FailedPreconditionError(kTxDoneText);
  absl::Status status = lease_->Exec("ROLLBACK");
  // The lease is released even when ROLLBACK fails, and the pool's Recycle rolls back again if a
  // transaction is still open.
  lease_.Release();
  return status;
}

}  // namespace orbisk::storage
