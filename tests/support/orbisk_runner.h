// Runs the built `orbisk` program from whole-binary tests: each Sandbox is a
// fresh temporary directory that serves as working directory, HOME and
// XDG_CONFIG_HOME (<dir>/config) of its runs, so the user's own database is
// never touched. A run is either waited for (Run) or started and steered
// (Start: read its output as it comes, kill it halfway).
//
// Also small helpers the binary tests share: the fatal-line check and a
// read-only look into an SQLite file.
//
// Thread-compatible: one Sandbox per test.
#ifndef ORBISK_TESTS_SUPPORT_ORBISK_RUNNER_H_
#define ORBISK_TESTS_SUPPORT_ORBISK_RUNNER_H_

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/time.h"

namespace orbisk::testing {

struct RunResult {
  // Exit status, or 128 + signal number when killed.
  int status = -1;
  std::string out;
  std::string err;
};

// build/orbisk ($ORBISK_BUILD_DIR overrides the build directory).
std::string BinaryPath();

// A started `orbisk` process whose standard output and error are collected.
class Child {
 public:
  Child(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills and reaps the process if it still runs.
  ~Child();

  // Reads output until `done(out_so_far)` is true, both streams close or
  // `timeout` passes. Returns whether `done` became true.
  bool ReadUntil(const std::function<bool(const std::string& out)>& done, absl::Duration timeout);
  // Sends `signal` to the process.
  void Signal(int signal);
  // Reads the rest of the output and reaps the process.
  RunResult Wait(absl::Duration timeout = absl::Seconds(120));

  const std::string& out() const { return result_.out; }
  const std::string& err() const { return result_.err; }

 private:
  // One round of poll/read; false once both streams are closed or the
  // deadline passed.
  bool Pump(absl::Time deadline);

  pid_t pid_;
  int out_fd_;
  int err_fd_;
  bool reaped_ = false;
  RunResult result_;
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& dir() const { return dir_; }
  // The database the runs use when -db is not given.
  std::string DefaultDB() const { return dir_ + "/config/orbask/orbask.db"; }

  // Sets (or, with nullopt, removes) an environment variable for later runs.
  void SetEnv(const std::string& name, std::optional<std::string> value);

  // Runs `orbisk args...` to its end (killed after `timeout`).
  RunResult Run(const std::vector<std::string>& args,
                absl::Duration timeout = absl::Seconds(120)) const;
  // Starts `orbisk args...`.
  std::unique_ptr<Child> Start(const std::vector<std::string>& args) const;

 private:
  std::string dir_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> unset_;
};

// The bundled sample site (demo/site) served by build/orbisk-demo-site on
// 127.0.0.1 for the life of the object, with the schema.org vocabulary of
// the shared test data, so JSON-LD checks run against the real vocabulary.
class SampleSite {
 public:
  // `extra_args` go to the server (e.g. {"-delay-ms", "50"}).
  explicit SampleSite(std::vector<std::string> extra_args = {});
  ~SampleSite();
  SampleSite(const SampleSite&) = delete;
  SampleSite& operator=(const SampleSite&) = delete;

  // "http://127.0.0.1:<port>/", or "" when the server did not start.
  const std::string& url() const { return url_; }
  // url() without its trailing slash.
  std::string origin() const;
  // Points `sandbox`'s runs at this server's vocabulary (and a cache of
  // their own).
  void ServeVocabularyTo(Sandbox& sandbox) const;

 private:
  pid_t pid_ = -1;
  std::string url_;
};

// A TCP port on 127.0.0.1 that was free a moment ago (bound, read, closed).
int FreeLoopbackPort();

// A TCP port on 127.0.0.1 that refuses connections for as long as this
// object lives: it stays bound without listening, so no other program (or
// test running beside this one) can take it.
class ClosedLoopbackPort {
 public:
  ClosedLoopbackPort();
  ~ClosedLoopbackPort();
  ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
  ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/".
  std::string url() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The fatal line's time stamp, as a regular expression.
inline constexpr char kTimestampPattern[] =
    R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )";

// The message of a single fatal line "<date> <time> <message>\n" on standard
// error, or nullopt when `err` is not one such line.
std::optional<std::string> FatalMessage(const std::string& err);
// The message and the hint of a fatal line followed by one line with the
// next step ("2024/05/01 13:45:09 <message>\n<hint>\n"); nullopt for any
// other text.
std::optional<std::pair<std::string, std::string>> FatalMessageAndHint(const std::string& err);

// The rows of `sql` run on the SQLite file at `path` (opened read-only),
// each column as text (NULL as "<null>"). A failure returns one row
// {"error: <message>"}.
std::vector<std::vector<std::string>> QueryRows(const std::string& path, const std::string& sql);
// Runs `sql` (any number of statements) on the SQLite file at `path`,
// creating it when missing. Returns "" or the error message.
std::string ExecSQL(const std::string& path, const std::string& sql);
// The first column of the first row of `sql`, or "" when there is none.
std::string QueryValue(const std::string& path, const std::string& sql);

// How the pages and links two crawls stored in the SQLite files `a` and `b`
// differ, one line per row found in one file only ("only in a: page <url>",
// "only in b: link <from> -> <to>", ...); empty when they hold the same.
// Every column of a page row is compared, bodies included, except the
// timings (response_time_ms, updated_at, a slow-response warning) and, for
// the URLs in `several_routes`, the redirect columns: a page that several
// visited URLs lead to keeps the redirect of whichever fetch was stored
// last.
std::vector<std::string> CrawlDifferences(const std::string& a, const std::string& b,
                                          const std::vector<std::string>& several_routes = {});

}  // namespace orbisk::testing

#endif  // ORBISK_TESTS_SUPPORT_ORBISK_RUNNER_H_
