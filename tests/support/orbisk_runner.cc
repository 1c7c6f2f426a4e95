/*
 * Runs the built orbisk binary and its helper servers for whole-program tests, and reads the
 * SQLite files they leave behind. Sandbox::Start builds the argument and environment lists, spawns
 * the binary with its output on two pipes inside the sandbox directory, and hands a Child the read
 * ends. Child::Pump is the single reader that both ReadUntil and Wait loop on, and Wait is what
 * finally reaps the process and records its status. The query helpers open a database per call and
 * turn every failure into text rather than aborting, so a test assertion can show the error.
 */
#include "support/orbisk_runner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>
#include <tuple>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/time/clock.h"

extern char** environ;

namespace orbisk::testing {

// An empty ORBISK_BUILD_DIR counts as unset and falls back to the compiled-in directory.
std::string BinaryPath() {
  const char* dir = std::getenv("ORBISK_BUILD_DIR");
  return absl::StrCat(dir != nullptr && dir[0] != '\0' ? dir : ORBISK_BUILD_DIR, "/orbisk");
}

// A Child that Wait never reaped is killed with SIGKILL and reaped here, so a failed test leaves
// no zombie or running process behind.
Child::~Child() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// Reads whatever is ready on both pipes, one read of at most 8192 bytes per stream per call. A
// stream slot set to -1 is skipped by poll, which ignores negative descriptors.
bool Child::Pump(absl::Time deadline) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  const absl::Duration left = deadline - absl::Now();
  if (left <= absl::ZeroDuration()) return false;
  // The +1 keeps poll from waking just before the deadline after millisecond truncation (250.4 ms
  // left gives 251). The 1000 ms cap makes each call return at least once a second.
  const int wait_ms = static_cast<int>(std::min<int64_t>(absl::ToInt64Milliseconds(left) + 1, 1000));
  // A poll error ends the pumping just as a passed deadline would.
  if (poll(fds, 2, wait_ms) < 0) return false;
  int* fd_slots[2] = {&out_fd_, &err_fd_};
  std::string* sinks[2] = {&result_.out, &result_.err};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buf[8192];
    // Data is appended to out or err in arrival order. Either end of file (0) or an error (-1)
    // closes that stream for good.
    const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
    if (n > 0) {
      sinks[i]->append(buf, static_cast<size_t>(n));
    } else {
      close(fds[i].fd);
      *fd_slots[i] = -1;
    }
  }
  return true;
}

// The predicate sees the whole stdout gathered so far, not just the newest chunk, so it can look
// for a marker that was split across two reads.
bool Child::ReadUntil(const std::function<bool(const std::string&)>& done,
                      absl::Duration timeout) {
  const absl::Time deadline = absl::Now() + timeout;
  while (!done(result_.out)) {
    // When Pump stops (both streams closed or time is up), the predicate is checked once more,
    // because the last chunk read may have satisfied it.
    if (!Pump(deadline)) return done(result_.out);
  }
  return true;
}

void Child::Signal(int signal) {
  if (!reaped_) kill(pid_, signal);
}

// Drains both pipes before reaping, so a child blocked writing to a full pipe can finish. A second
// call finds reaped_ set and returns the same stored result.
RunResult Child::Wait(absl::Duration timeout) {
  const absl::Time deadline = absl::Now() + timeout;
  while (Pump(deadline)) {
  }
  if (!reaped_) {
    // If a stream is still open, Pump stopped because the deadline passed, so the process is
    // killed before the blocking waitpid.
    if (out_fd_ >= 0 || err_fd_ >= 0) kill(pid_, SIGKILL);  // timed out
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
    reaped_ = true;
    // A process killed by SIGKILL (9) reports 137, the same convention a shell uses.
    result_.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  return result_;
}

// Only the home directory is created here. config and cache are paths passed to the runs, and
// DefaultDB points inside config. TZ is fixed to UTC so the timestamps the binary prints do not
// depend on the machine's zone.
Sandbox::Sandbox() {
  char tmpl[] = "/tmp/orbisk-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  dir_ = tmpl;
  mkdir((dir_ + "/home").c_str(), 0755);
  env_["HOME"] = dir_ + "/home";
  env_["XDG_CONFIG_HOME"] = dir_ + "/config";
  env_["XDG_CACHE_HOME"] = dir_ + "/cache";
  env_["TZ"] = "UTC";
}

Sandbox::~Sandbox() { std::system(("rm -rf '" + dir_ + "'").c_str()); }

// Removing a name does two things: it drops any value set here, and it records the name so Start
// also filters it out of the inherited environment. Setting the name again later still works,
// because a name found in env_ is skipped from the inherited list and its value is then appended.
void Sandbox::SetEnv(const std::string& name, std::optional<std::string> value) {
  if (value) {
    env_[name] = *value;
  } else {
    env_.erase(name);
    unset_.push_back(name);
  }
}

std::unique_ptr<Child> Sandbox::Start(const std::vector<std::string>& args) const {
  const std::string binary = BinaryPath();
  std::vector<std::string> argv_s = {binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The test's own environment, minus what the sandbox replaces.
  std::vector<std::string> env_s;
  // An entry with no '=' uses its whole text as the name. Inherited variables that the sandbox
  // sets or unsets are dropped, so each name appears at most once.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (env_.count(name) || std::find(unset_.begin(), unset_.end(), name) != unset_.end()) {
      continue;
    }
    env_s.push_back(entry);
  }
  for (const auto& [name, value] : env_) env_s.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the parent's four pipe ends out of the child. The dup2 actions give the child
  // plain copies on descriptors 1 and 2.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The run's working directory is the sandbox, so relative paths the binary writes land inside
  // the directory the destructor removes.
  posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write ends; otherwise the pipes never report end of file and Pump
  // would wait until the deadline even after the child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::abort();
  }
  return std::make_unique<Child>(pid, out_pipe[0], err_pipe[0]);
}

RunResult Sandbox::Run(const std::vector<std::string>& args, absl::Duration timeout) const {
  // The temporary Child is destroyed right after Wait has reaped it, so its destructor kills
  // nothing.
  return Start(args)->Wait(timeout);
}

SampleSite::SampleSite(std::vector<std::string> extra_args) {
  // The demo server binary is expected next to orbisk in the same build directory.
  const std::string binary = absl::StrCat(BinaryPath().substr(0, BinaryPath().rfind('/')),
                                          "/orbisk-demo-site");
  std::vector<std::string> argv_s = {binary, "-root", ORBISK_SOURCE_DIR "/demo/site",
                                     "-schema-dir", ORBISK_TESTDATA "/schemaorg"};
  argv_s.insert(argv_s.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // Only stdout is piped. The server's stderr goes to the test's own stderr.
  const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  if (rc != 0) {
    pid_ = -1;
    close(out_pipe[0]);
    return;
  }
  // The first line is the address; read it byte by byte (it is short).
  pollfd fd = {out_pipe[0], POLLIN, 0};
  std::string line;
  // Each byte waits at most 10 s. A timeout, end of file or newline stops the read, and an early
  // stop leaves url_ holding whatever came before it, possibly "".
  while (poll(&fd, 1, 10000) > 0) {
    char c;
    if (read(out_pipe[0], &c, 1) != 1 || c == '\n') break;
    line.push_back(c);
  }
  close(out_pipe[0]);
  url_ = line;
}

SampleSite::~SampleSite() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string SampleSite::origin() const {
  return url_.empty() ? url_ : url_.substr(0, url_.size() - 1);
}

void SampleSite::ServeVocabularyTo(Sandbox& sandbox) const {
  sandbox.SetEnv("ORBISK_SCHEMA_ORG_URL", origin());
}

// Binding to port 0 lets the kernel pick an unused port, and getsockname reads back which one.
// Because the socket never calls listen, connecting to it is refused for as long as fd_ stays
// open.
ClosedLoopbackPort::ClosedLoopbackPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) std::abort();
  socklen_t len = sizeof(addr);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

ClosedLoopbackPort::~ClosedLoopbackPort() {
  if (fd_ >= 0) close(fd_);
}

std::string ClosedLoopbackPort::url() const {
  return absl::StrCat("http://127.0.0.1:", port_, "/");
}

// The temporary object closes its socket at the end of this statement, so the port is free when
// returned but nothing reserves it.
int FreeLoopbackPort() { return ClosedLoopbackPort().port(); }


// The regex is built once, on the first call, and kept for the life of the process. regex_match
// must cover the whole of err, and [^\n]* cannot cross a line break, so two lines or a missing
// final newline give nullopt. Example: "<date> <time> no such file\n" yields "no such file".
std::optional<std::string> FatalMessage(const std::string& err) {
  static const std::regex* const kLine =
      new std::regex(std::string("^") + kTimestampPattern + "([^\n]*)\n$");
  std::smatch m;
  if (!std::regex_match(err, m, *kLine)) return std::nullopt;
  return m[1].str();
}

// The hint line must be non-empty and must be the last line, ending in its newline.
std::optional<std::pair<std::string, std::string>> FatalMessageAndHint(const std::string& err) {
  static const std::regex* const kLines =
      new std::regex(std::string("^") + kTimestampPattern + "([^\n]*)\n([^\n]+)\n$");
  std::smatch m;
  if (!std::regex_match(err, m, *kLines)) return std::nullopt;
  return std::make_pair(m[1].str(), m[2].str());
}

std::vector<std::vector<std::string>> QueryRows(const std::string& path, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  // A failed open can still allocate a handle that carries the message. sqlite3_close accepts
  // null.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    rows.push_back({absl::StrCat("error: ", db ? sqlite3_errmsg(db) : "open")});
    sqlite3_close(db);
    return rows;
  }
  // Waits up to 5 s for a lock held by a still-running orbisk instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    rows.push_back({absl::StrCat("error: ", sqlite3_errmsg(db))});
    sqlite3_close(db);
    return rows;
  }
  int rc;
  // Only the first statement in sql is prepared. Every value is read through sqlite3_column_text,
  // so numbers arrive as their text form.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row.push_back(text == nullptr ? "<null>" : reinterpret_cast<const char*>(text));
    }
    rows.push_back(std::move(row));
  }
  // An error partway through discards the rows already gathered, so the result is either complete
  // or a single error row.
  if (rc != SQLITE_DONE) rows = {{absl::StrCat("error: ", sqlite3_errmsg(db))}};
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

std::string ExecSQL(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string error;
  // sqlite3_open opens read-write and creates a missing file, unlike the read-only QueryRows.
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : "open failed";
  } else {
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    // sqlite3_exec runs every statement in sql. The message it allocates is released with
    // sqlite3_free, which accepts null.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      error = message != nullptr ? message : "exec failed";
    }
    sqlite3_free(message);
  }
  sqlite3_close(db);
  return error;
}

std::string QueryValue(const std::string& path, const std::string& sql) {
  const std::vector<std::vector<std::string>> rows = QueryRows(path, sql);
  // Failures from QueryRows come back as the text "error: ..." in the first cell, so this function
  // returns that text rather than "".
  if (rows.empty() || rows[0].empty()) return "";
  return rows[0][0];
}

std::vector<std::string> CrawlDifferences(const std::string& a, const std::string& b,
                                          const std::vector<std::string>& several_routes) {
  // Builds an SQL list of quoted URLs that always starts with '', so the IN list is never empty.
  // Quotes are doubled: a URL x'y becomes 'x''y'.
  std::string loose = "''";
  for (const std::string& u : several_routes) {
    absl::StrAppend(&loose, ", '", absl::StrReplaceAll(u, {{"'", "''"}}), "'");
  }
  std::vector<std::string> columns;
  for (const std::vector<std::string>& row : QueryRows(a, "PRAGMA table_info(scrape_results)")) {
    if (row.size() < 2) return {absl::StrCat("cannot read the columns of ", a, ": ", row[0])};
    const std::string& name = row[1];
    if (name == "response_time_ms" || name == "updated_at") continue;
    if (name == "seo_verification_errors") {
      // The slow-response warning depends on the timing too.
      const std::string slow =
          R"('{"category":"http","field":"response_time","message":"Slow response time; may )"
          R"(affect user experience and SEO","severity":"warning"}')";
      // Removes the slow-response warning in three positions: preceded by a comma, followed by a
      // comma, or standing alone. So [A,W] becomes [A], [W,B] becomes [B], and [W] becomes [].
      columns.push_back(absl::StrCat("REPLACE(REPLACE(REPLACE(", name, ", ',' || ", slow,
                                     ", ''), ", slow, " || ',', ''), ", slow, ", '')"));
    } else if (name == "redirect_count" || name == "redirect_chain") {
      // For URLs that several routes reach, the redirect columns are compared as NULL on both
      // sides.
      columns.push_back(
          absl::StrCat("CASE WHEN url IN (", loose, ") THEN NULL ELSE ", name, " END"));
    } else {
      columns.push_back(name);
    }
  }
  const std::string pages = absl::StrJoin(columns, ", ");
  struct Table {
    const char* label;
    std::string select;  // selects the row's label first
  };
  // Each query puts its label in column 0, which is the only column the diff lines print. Rows are
  // still compared on every selected column.
  const std::vector<Table> tables = {
      {"page", absl::StrCat("SELECT url, ", pages, " FROM {db}.scrape_results")},
      {"link", "SELECT from_url || ' -> ' || to_url, * FROM {db}.page_links"},
      {"anchor",
       "SELECT from_url || ' -> ' || to_url || ' \"' || anchor_text || '\"', * "
       "FROM {db}.page_link_anchors"},
  };
  // The second file is attached through a read-only URI. This works only because the main
  // connection is opened with SQLITE_OPEN_URI.
  const std::string attach = absl::StrCat("file:", b, "?mode=ro");
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(a.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return {absl::StrCat("cannot open ", a)};
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  const std::string attach_sql =
      absl::StrCat("ATTACH '", absl::StrReplaceAll(attach, {{"'", "''"}}), "' AS other");
  if (sqlite3_exec(db, attach_sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    out.push_back(absl::StrCat("cannot attach ", b, ": ", sqlite3_errmsg(db)));
    sqlite3_close(db);
    return out;
  }
  for (const Table& t : tables) {
    // EXCEPT runs in both directions, so a page whose body differs is listed twice, once as "only
    // in a" and once as "only in b". Duplicate rows collapse.
    for (const auto& [label, first, second] :
         {std::tuple{"a", "main", "other"}, std::tuple{"b", "other", "main"}}) {
      const std::string sql =
          absl::StrCat("SELECT * FROM (", absl::StrReplaceAll(t.select, {{"{db}", first}}),
                       " EXCEPT ", absl::StrReplaceAll(t.select, {{"{db}", second}}), ")");
      // A table missing from either file is reported as one line, and the remaining tables are
      // still compared.
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        out.push_back(absl::StrCat("cannot compare: ", sqlite3_errmsg(db)));
        continue;
      }
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        out.push_back(absl::StrCat("only in ", label, ": ", t.label, " ",
                                   text == nullptr ? "<null>" : reinterpret_cast<const char*>(text)));
      }
      sqlite3_finalize(stmt);
    }
  }
  sqlite3_close(db);
  return out;
}

}  // namespace orbisk::testing
