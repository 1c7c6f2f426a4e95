/*
 * Finds, starts, drives and tears down a headless Chromium and its pages. Launch makes a locked
 * temporary directory, spawns the browser through BrowserProcess with one end of a socketpair as
 * its debugging pipe, and waits for Browser.getVersion to answer. BrowserProcess forks from its
 * own keeper thread, which waits on the child without reaping it until the owner is destroyed,
 * then kills and sweeps the process group. Close quits the browser, waits, destroys the
 * BrowserProcess and removes the directory, whose flock lets RemoveStaleBrowserDirs tell live runs
 * from dead ones. BrowserPage methods send commands in their session, and ScriptValue turns
 * Runtime answers into values or errors.
 */
#include "crawl/browser.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "absl/synchronization/mutex.h"
#include "common/status_macros.h"

extern char** environ;

namespace orbisk::crawl {
namespace {

constexpr char kTempPrefix[] = "orbisk-browser-";
constexpr absl::Duration kStartTimeout = absl::Seconds(30);
constexpr absl::Duration kQuitTimeout = absl::Seconds(5);
constexpr auto kPageCloseTimeout = std::chrono::seconds(5);

// Lowercases the first letter so messages read as "path: no such file or directory".
std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = absl::ascii_tolower(static_cast<unsigned char>(s[0]));
  return s;
}

// On failure *err holds the stat errno, EISDIR for a directory, EACCES when no execute bit is set,
// or else the errno of access().
bool IsExecutableFile(const std::string& path, int* err) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *err = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *err = EISDIR;
    return false;
  }
  // access() lets root through whenever any execute bit is set; no bit at
  // all is refused for everyone.
  if ((st.st_mode & 0111) == 0 || ::access(path.c_str(), X_OK) != 0) {
    *err = (st.st_mode & 0111) == 0 ? EACCES : errno;
    return false;
  }
  return true;
}

// Only an absolute TMPDIR is used; an unset or relative one falls back to /tmp.
std::string TempRoot() {
  const char* t = std::getenv("TMPDIR");
  if (t != nullptr && t[0] == '/') return t;
  return "/tmp";
}

// The string's bytes, kept alive beside the char* array execve wants.
struct CStrings {
  std::vector<std::string> strings;
  std::vector<char*> ptrs;
  // The pointers point into the buffers of `strings`, so `strings` must not change after Build;
  // the array ends with the null entry execve needs.
  char** Build() {
    ptrs.clear();
    for (std::string& s : strings) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    return ptrs.data();
  }
};

}  // namespace

// Scans the numeric entries of /proc and reads each one's stat line; a process that vanishes
// between the listing and the read fails getline and is skipped.
std::vector<pid_t> LiveGroupMembers(pid_t pgid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After ") " the fields start with the state: for "12 (a b) S 1 12 ..." the split gives
    // f[0]="S", f[1]="1" (ppid) and f[2]="12" (pgrp).
    std::vector<std::string> f = absl::StrSplit(stat.substr(close + 2), ' ');
    // Zombie (Z) and dead (X) processes no longer run, so they are not counted.
    if (f.size() < 3 || f[0] == "Z" || f[0] == "X") continue;
    if (f[2] == std::to_string(pgid)) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

absl::StatusOr<std::string> FindBrowser(std::string_view configured) {
  int err = 0;
  // A configured path is used as given, with no PATH lookup.
  if (!configured.empty()) {
    std::string path(configured);
    if (!IsExecutableFile(path, &err)) {
      return absl::NotFoundError(absl::StrCat(path, ": ", ErrnoText(err)));
    }
    return path;
  }
  const char* env_path = std::getenv("PATH");
  std::vector<std::string> dirs =
      absl::StrSplit(env_path != nullptr ? env_path : "/usr/local/bin:/usr/bin:/bin", ':');
  // Names form the outer loop, so an earlier name in kBrowserNames wins over an earlier PATH
  // directory.
  for (const char* name : kBrowserNames) {
    for (const std::string& dir : dirs) {
      // An empty PATH entry stands for the current directory.
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
      if (IsExecutableFile(candidate, &err)) return candidate;
    }
  }
  return absl::NotFoundError(
      "no chromium, chromium-browser or google-chrome found on PATH");
}

// ---------------------------------------------------------- BrowserProcess

// The browser's process. A keeper thread forks it, so the kernel's
// parent-death signal (bound to the forking thread) fires only when the
// keeper ends or orbisk dies; the keeper then waits for the process to exit
// without reaping it, so its process group cannot be reused until the
// owner has swept the group and let the keeper reap.
class BrowserProcess {
 public:
  // Starts `exe` with `args` and `env`; `pipe_fd` becomes descriptors 3 and
  // 4 of the child, `log_fd` its standard output and error.
  static absl::StatusOr<std::unique_ptr<BrowserProcess>> Spawn(const std::string& exe,
                                                               std::vector<std::string> args,
                                                               std::vector<std::string> env,
                                                               int pipe_fd, int log_fd) {
    // The keeper thread gets a raw pointer; `p` owns the object, and its destructor joins the
    // thread before the memory goes.
    auto p = std::unique_ptr<BrowserProcess>(new BrowserProcess());
    p->keeper_ = std::thread([raw = p.get(), exe, args = std::move(args), env = std::move(env),
                              pipe_fd, log_fd]() mutable {
      raw->Keep(exe, std::move(args), std::move(env), pipe_fd, log_fd);
    });
    absl::Status spawned;
    {
      absl::MutexLock lock(&p->mu_);
      // Blocks until Keep calls Started, either with a spawn error or after pid_ is set.
      p->mu_.Await(absl::Condition(&p->started_));
      spawned = p->spawn_error_;
    }
    if (!spawned.ok()) {
      // Keep has already returned after reporting the error, so the join is quick; the destructor
      // then finds no joinable thread and pid_ still -1.
      p->keeper_.join();
      return spawned;
    }
    return p;
  }

  // Kills the group (negative pid) and the browser itself only if it has not exited yet. Setting
  // released_ lets the keeper do its final sweep and reap, and the join waits for that to finish.
  ~BrowserProcess() {
    {
      absl::MutexLock lock(&mu_);
      if (pid_ > 0 && !exited_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
      }
      released_ = true;
    }
    if (keeper_.joinable()) keeper_.join();
  }

  // True when the process exited within `timeout`.
  bool WaitExit(absl::Duration timeout) {
    absl::MutexLock lock(&mu_);
    return mu_.AwaitWithTimeout(absl::Condition(&exited_), timeout);
  }

  bool exited() {
    absl::MutexLock lock(&mu_);
    return exited_;
  }

  pid_t pid() const { return pid_; }

 private:
  BrowserProcess() = default;

  void Keep(const std::string& exe, std::vector<std::string> args, std::vector<std::string> env,
            int pipe_fd, int log_fd) {
    // argv and envp are built before fork so the child need not allocate memory.
    CStrings argv{std::move(args), {}};
    CStrings envp{std::move(env), {}};
    char** argv_p = argv.Build();
    char** envp_p = envp.Build();
    // Both ends are close-on-exec: a successful execve closes the child's write end and the parent
    // reads end of file, while a failed one writes its errno.
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
      Started(absl::InternalError(absl::StrCat("pipe: ", ErrnoText(errno))));
      return;
    }
    // /dev/null becomes the child's standard input; if it cannot be opened, standard input is left
    // as inherited.
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct rlimit rl;
    // The bound for the fallback close loop, computed before fork: the soft descriptor limit
    // capped at 65536, or 1024 when the limit is unknown or infinite.
    int max_fd = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
      max_fd = static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 65536));
    }
    // Recorded so the child can tell whether this process died before prctl took effect.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls from here to execve.
      sigset_t none;
      sigemptyset(&none);
      // The child starts with an empty signal mask.
      sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction dfl;
      std::memset(&dfl, 0, sizeof dfl);
      dfl.sa_handler = SIG_DFL;
      // These signals are reset to their default handling.
      for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &dfl, nullptr);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent already died, the death signal set just above will never fire, so the child
      // gives up.
      if (::getppid() != parent) ::_exit(127);
      ::setpgid(0, 0);
      // Move the descriptors out of the way of 0..4, then into place.
      int p = ::fcntl(pipe_fd, F_DUPFD, 10);
      int l = ::fcntl(log_fd, F_DUPFD, 10);
      int n = null_fd >= 0 ? ::fcntl(null_fd, F_DUPFD, 10) : -1;
      const int e = ::fcntl(err_pipe[1], F_DUPFD_CLOEXEC, 10);
      // If any needed copy failed, the child exits with 127 without running the browser.
      if (p < 0 || l < 0 || e < 0) ::_exit(127);
      if (n >= 0) ::dup2(n, 0);
      ::dup2(l, 1);
      ::dup2(l, 2);
      ::dup2(p, 3);
      ::dup2(p, 4);
      // Nothing else of orbisk's leaks into the browser (the error pipe
      // closes itself on exec).
      if (::syscall(SYS_close_range, 5u, static_cast<unsigned>(e - 1), 0u) != 0 ||
          ::syscall(SYS_close_range, static_cast<unsigned>(e + 1), ~0u, 0u) != 0) {
        for (int fd = 5; fd < max_fd; ++fd) {
          if (fd != e) ::close(fd);
        }
      }
      ::execve(argv_p[0], argv_p, envp_p);
      const int exec_err = errno;
      (void)!::write(e, &exec_err, sizeof exec_err);
      ::_exit(127);
    }
    // Saved before the close calls below can overwrite errno.
    const int fork_errno = errno;
    ::close(err_pipe[1]);
    if (null_fd >= 0) ::close(null_fd);
    if (pid < 0) {
      ::close(err_pipe[0]);
      Started(absl::InternalError(absl::StrCat("fork: ", ErrnoText(fork_errno))));
      return;
    }
    int exec_errno = 0;
    ssize_t got;
    // A full sizeof(int) read means exec failed; 0 bytes means exec succeeded. EINTR is retried.
    do {
      got = ::read(err_pipe[0], &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    ::close(err_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
      ::waitpid(pid, nullptr, 0);
      Started(absl::InternalError(absl::StrCat(argv.strings[0], ": ", ErrnoText(exec_errno))));
      return;
    }
    {
      absl::MutexLock lock(&mu_);
      // Stored before Started, so Spawn's caller and the destructor see the pid.
      pid_ = pid;
    }
    Started(absl::OkStatus());

    siginfo_t info;
    // WNOWAIT waits for the exit without reaping, so the pid stays a zombie and its number, which
    // is also the group id, cannot be reused while the group is swept.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    absl::MutexLock lock(&mu_);
    exited_ = true;
    // The keeper holds the zombie until the destructor sets released_.
    mu_.Await(absl::Condition(&released_));
    // The browser's helpers share its process group; none may stay behind.
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Polls up to 40 × 50 ms = 2 s for the group to empty.
    for (int i = 0; i < 40 && !LiveGroupMembers(pid).empty(); ++i) {
      ::usleep(50000);
    }
  }

  // Wakes Spawn, which awaits started_; called exactly once on each path through Keep.
  void Started(absl::Status status) {
    absl::MutexLock lock(&mu_);
    spawn_error_ = std::move(status);
    started_ = true;
  }

  // Guards the pid, the start and exit flags and the spawn error shared by the keeper and the
  // owner.
  absl::Mutex mu_;
  std::thread keeper_;
  pid_t pid_ ABSL_GUARDED_BY(mu_) = -1;
  bool started_ ABSL_GUARDED_BY(mu_) = false;
  absl::Status spawn_error_ ABSL_GUARDED_BY(mu_);
  bool exited_ ABSL_GUARDED_BY(mu_) = false;
  bool released_ ABSL_GUARDED_BY(mu_) = false;
};

// ------------------------------------------------------------ temp dirs

void RemoveStaleBrowserDirs() {
  // A directory is removed only if its lock file exists and can be flocked at once.
  std::error_code ec;
  const std::filesystem::path root = TempRoot();
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kTempPrefix) || !it->is_directory(ec)) continue;
    const std::string lock = (it->path() / "lock").string();
    // O_NOFOLLOW refuses a lock path that is a symlink.
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;  // being set up, or not ours
    // A flock is released when its holder's descriptor closes, including when the holder is
    // killed, so a free lock marks a dead run. A failure to remove is ignored.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code rm;
      std::filesystem::remove_all(it->path(), rm);
    }
    ::close(fd);
  }
}

// ------------------------------------------------------------------ Browser

absl::StatusOr<std::unique_ptr<Browser>> Browser::Launch(const ContextPtr& ctx,
                                                         const std::string& path) {
  // Keeps the status code and puts "launch browser: " before the message.
  auto launch_error = [](const absl::Status& s) {
    return absl::Status(s.code(), absl::StrCat("launch browser: ", s.message()));
  };
  absl::StatusOr<std::string> exe = FindBrowser(path);
  if (!exe.ok()) return launch_error(exe.status());

  // Stale directories are swept before this run makes its own.
  RemoveStaleBrowserDirs();
  std::unique_ptr<Browser> b(new Browser());
  std::string tmpl = TempRoot() + "/" + kTempPrefix + "XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return launch_error(absl::InternalError(
        absl::StrCat("temporary directory in ", TempRoot(), ": ", ErrnoText(errno))));
  }
  // Every later error return destroys `b`, whose destructor calls Close and removes this
  // directory.
  b->temp_dir_ = tmpl;
  // From here on the destructor removes the directory.
  b->lock_fd_ = ::open((tmpl + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (b->lock_fd_ >= 0) ::flock(b->lock_fd_, LOCK_EX | LOCK_NB);
  for (const char* sub : {"/profile", "/config", "/cache"}) ::mkdir((tmpl + sub).c_str(), 0700);

  std::vector<std::string> args = {
      *exe,
      "--headless=new",
      "--remote-debugging-pipe",
      absl::StrCat("--user-data-dir=", tmpl, "/profile"),
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-gpu",
      "--no-default-browser-check",
      "--mute-audio",
      // Pages open side by side must all keep running their timers.
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
      // Two fewer processes: the network service and the (software) GPU
      // work run inside the browser process.
      "--enable-features=NetworkServiceInProcess2",
      "--in-process-gpu",
  };
  // Chromium refuses to run its sandbox as root.
  if (::geteuid() == 0) args.push_back("--no-sandbox");

  // The environment is copied without the two XDG variables that are replaced below.
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("XDG_CONFIG_HOME=") || kv.starts_with("XDG_CACHE_HOME=")) {
      continue;
    }
    env.emplace_back(kv);
  }
  // Crash reports and caches go to the temporary directory, not the user's.
  env.push_back(absl::StrCat("XDG_CONFIG_HOME=", tmpl, "/config"));
  env.push_back(absl::StrCat("XDG_CACHE_HOME=", tmpl, "/cache"));

  // Standard output and error of the browser go to this file, read back on a failed connect.
  const std::string log_path = tmpl + "/browser.log";
  const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log_fd < 0) {
    return launch_error(absl::InternalError(absl::StrCat(log_path, ": ", ErrnoText(errno))));
  }
  // sv[1] becomes the child's descriptors 3 and 4; sv[0] stays with the DevTools connection.
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    ::close(log_fd);
    return launch_error(absl::InternalError(absl::StrCat("socketpair: ", ErrnoText(errno))));
  }
  absl::StatusOr<std::unique_ptr<BrowserProcess>> process =
      BrowserProcess::Spawn(*exe, std::move(args), std::move(env), sv[1], log_fd);
  ::close(sv[1]);
  ::close(log_fd);
  if (!process.ok()) {
    ::close(sv[0]);
    return launch_error(process.status());
  }
  b->process_ = *std::move(process);
  // OnEvent handles every event on the connection.
  b->connection_ = std::make_unique<DevToolsConnection>(sv[0], &Browser::OnEvent);

  // Derived from `ctx`, so the caller's cancellation or an earlier deadline also ends the wait.
  ContextPtr start_ctx =
      Context::WithTimeout(ctx, absl::ToChronoNanoseconds(kStartTimeout));
  absl::StatusOr<nlohmann::json> version =
      b->connection_->Call(start_ctx, "Browser.getVersion");
  if (!version.ok()) {
    std::string why(version.status().message());
    // When the browser exited within 500 ms, the protocol error is replaced by that fact.
    if (b->process_->WaitExit(absl::Milliseconds(500))) why = "the browser exited";
    // The last line the browser wrote, which usually says what went wrong.
    std::ifstream log(log_path);
    std::string line, last;
    while (std::getline(log, line)) {
      if (!absl::StripAsciiWhitespace(line).empty()) last = line;
    }
    if (!last.empty()) absl::StrAppend(&why, ": ", absl::StripAsciiWhitespace(last));
    return absl::UnavailableError(absl::StrCat("connect to browser: ", why));
  }
  std::string ua = version->value("userAgent", "");
  // For example "HeadlessChrome/120.0" becomes "Chrome/120.0"; a missing userAgent gives an empty
  // string.
  b->desktop_user_agent_ = absl::StrReplaceAll(ua, {{"HeadlessChrome/", "Chrome/"}});
  // Pop-ups are closed as they open (see OnEvent).
  b->connection_->Call(start_ctx, "Target.setDiscoverTargets", {{"discover", true}})
      .IgnoreError();
  // The blank tab the browser opens with stays: a browser whose last tab
  // closes ends its session, and session cookies (a login's) go with it.
  return b;
}

// Close's error is dropped; callers who need it call Close first.
Browser::~Browser() { Close().IgnoreError(); }

pid_t Browser::pid() const { return process_ ? process_->pid() : -1; }

// connection_ and process_ are set together in Launch and cleared in Close.
bool Browser::Alive() {
  return connection_ != nullptr && !connection_->Closed() && !process_->exited();
}

// Dialogs are answered in the session that raised them. Page targets with a non-empty openerId,
// which another page opened, are closed. Both use Send, which takes no context.
void Browser::OnEvent(DevToolsConnection& conn, const DevToolsEvent& e) {
  if (e.method == "Page.javascriptDialogOpening") {
    conn.Send("Page.handleJavaScriptDialog", {{"accept", true}}, e.session_id)
        .IgnoreError();
  } else if (e.method == "Target.targetCreated" && e.params.is_object()) {
    const nlohmann::json& info = e.params.value("targetInfo", nlohmann::json::object());
    if (info.is_object() && info.value("type", "") == "page" &&
        !info.value("openerId", "").empty()) {
      conn.Send("Target.closeTarget", {{"targetId", info.value("targetId", "")}})
          .IgnoreError();
    }
  }
}

absl::Status Browser::Close() {
  // A second call returns OK at once, even if the first failed.
  if (closed_) return absl::OkStatus();
  closed_ = true;
  if (connection_ != nullptr && !connection_->Closed()) {
    // A fresh background context gives the quit its own 5 s, whatever state the caller's context
    // is in.
    ContextPtr quit_ctx = Context::WithTimeout(Context::Background(),
                                               absl::ToChronoNanoseconds(kQuitTimeout));
    connection_->Call(quit_ctx, "Browser.close").IgnoreError();
  }
  if (process_ != nullptr) {
    process_->WaitExit(kQuitTimeout);
    // Destroying the process kills the group if it is still running and waits for the keeper's
    // sweep.
    process_.reset();  // kills what is left and reaps
  }
  connection_.reset();
  absl::Status status;
  if (!temp_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(temp_dir_, ec);
    // Only a failure to remove the directory is reported.
    if (ec) status = absl::InternalError(absl::StrCat("remove ", temp_dir_, ": ", ec.message()));
  }
  // Closing the lock releases the flock after the directory is gone.
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
  return status;
}

absl::StatusOr<std::unique_ptr<BrowserPage>> Browser::NewPage(
    const ContextPtr& ctx, std::function<bool(const DevToolsEvent&)> keep) {
  // Close resets connection_, so a closed browser fails here.
  if (connection_ == nullptr) return absl::FailedPreconditionError("browser closed");
  ASSIGN_OR_RETURN(nlohmann::json created,
                   connection_->Call(ctx, "Target.createTarget", {{"url", "about:blank"}}));
  // A missing targetId gives an empty string, which attachToTarget then rejects.
  const std::string target_id = created.value("targetId", "");
  absl::StatusOr<nlohmann::json> attached = connection_->Call(
      ctx, "Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}});
  if (!attached.ok()) {
    // A target that could not be attached is closed rather than left open.
    connection_->Send("Target.closeTarget", {{"targetId", target_id}}).IgnoreError();
    return attached.status();
  }
  const std::string session_id = attached->value("sessionId", "");
  // The inbox is keyed by the session id, and the page's destructor unsubscribes it.
  std::shared_ptr<EventInbox> inbox = connection_->Subscribe(session_id, std::move(keep));
  return std::make_unique<BrowserPage>(this, target_id, session_id, std::move(inbox));
}

// -------------------------------------------------------------- BrowserPage

BrowserPage::BrowserPage(Browser* browser, std::string target_id, std::string session_id,
                         std::shared_ptr<EventInbox> inbox)
    : browser_(browser),
      target_id_(std::move(target_id)),
      session_id_(std::move(session_id)),
      inbox_(std::move(inbox)) {}

// Closes the target with its own 5 s timeout; the session is unsubscribed even when the connection
// is already closed.
BrowserPage::~BrowserPage() {
  DevToolsConnection& conn = browser_->connection();
  if (!conn.Closed()) {
    ContextPtr ctx = Context::WithTimeout(Context::Background(), kPageCloseTimeout);
    conn.Call(ctx, "Target.closeTarget", {{"targetId", target_id_}}).IgnoreError();
  }
  conn.Unsubscribe(session_id_);
}

absl::StatusOr<nlohmann::json> BrowserPage::Call(const ContextPtr& ctx, std::string_view method,
                                                 nlohmann::json params) {
  return browser_->connection().Call(ctx, method, std::move(params), session_id_);
}

namespace {

// The value of a Runtime.evaluate or Runtime.callFunctionOn answer, or the
// text of the exception it reports.
absl::StatusOr<nlohmann::json> ScriptValue(const nlohmann::json& r) {
  // An exception becomes an error. The first line of the exception's description is preferred over
  // the generic text: "ReferenceError: x is not defined\n    at ..." gives "ReferenceError: x is
  // not defined".
  if (auto ex = r.find("exceptionDetails"); ex != r.end() && ex->is_object()) {
    std::string text = ex->value("text", "script exception");
    if (auto e = ex->find("exception"); e != ex->end() && e->is_object()) {
      std::string desc = e->value("description", "");
      if (!desc.empty()) text = desc.substr(0, desc.find('\n'));
    }
    return absl::UnknownError(text);
  }
  const nlohmann::json& result = r.value("result", nlohmann::json::object());
  // A missing result, or a missing value as for undefined, both give JSON null.
  if (!result.is_object()) return nlohmann::json();
  return result.value("value", nlohmann::json());
}

}  // namespace

absl::StatusOr<nlohmann::json> BrowserPage::Evaluate(const ContextPtr& ctx,
                                                     std::string_view expression) {
  // returnByValue makes the value come back as JSON rather than as a remote object reference.
  ASSIGN_OR_RETURN(nlohmann::json r, Call(ctx, "Runtime.evaluate",
                                          {{"expression", expression},
                                           {"returnByValue", true},
                                           {"awaitPromise", true}}));
  return ScriptValue(r);
}

absl::StatusOr<nlohmann::json> BrowserPage::CallFunction(const ContextPtr& ctx,
                                                         std::string_view declaration,
                                                         const nlohmann::json& args) {
  // Runtime.callFunctionOn needs an object to call on, so the id of globalThis is fetched first.
  ASSIGN_OR_RETURN(nlohmann::json global,
                   Call(ctx, "Runtime.evaluate", {{"expression", "globalThis"}}));
  const nlohmann::json& object = global.value("result", nlohmann::json::object());
  if (!object.is_object() || !object.contains("objectId")) {
    return absl::UnknownError("no global object");
  }
  nlohmann::json arguments = nlohmann::json::array();
  // Each argument is wrapped as {"value": a}, so it reaches the function as data and is never
  // pasted into source text.
  for (const nlohmann::json& a : args) arguments.push_back({{"value", a}});
  ASSIGN_OR_RETURN(nlohmann::json r, Call(ctx, "Runtime.callFunctionOn",
                                          {{"functionDeclaration", declaration},
                                           {"objectId", object["objectId"]},
                                           {"arguments", std::move(arguments)},
                                           {"returnByValue", true},
                                           {"awaitPromise", true}}));
  return ScriptValue(r);
}

absl::StatusOr<std::string> BrowserPage::CurrentURL(const ContextPtr& ctx) {
  // Sent on the browser-level connection without the page's session; a missing targetInfo or url
  // gives an empty string.
  ASSIGN_OR_RETURN(nlohmann::json r, browser_->connection().Call(
                                         ctx, "Target.getTargetInfo", {{"targetId", target_id_}}));
  const nlohmann::json& info = r.value("targetInfo", nlohmann::json::object());
  return info.is_object() ? info.value("url", "") : std::string();
}

absl::StatusOr<std::string> BrowserPage::OuterHTML(const ContextPtr& ctx) {
  // Depth 0 is enough because only the root's nodeId is needed; getOuterHTML then serialises the
  // whole tree under it.
  ASSIGN_OR_RETURN(nlohmann::json doc, Call(ctx, "DOM.getDocument", {{"depth", 0}}));
  const nlohmann::json& root = doc.value("root", nlohmann::json::object());
  if (!root.is_object() || !root.contains("nodeId")) {
    return absl::UnknownError("no document");
  }
  ASSIGN_OR_RETURN(nlohmann::json html,
                   Call(ctx, "DOM.getOuterHTML", {{"nodeId", root["nodeId"]}}));
  return html.value("outerHTML", "");
}

}  // namespace orbisk::crawl
