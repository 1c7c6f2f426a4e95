// A headless Chrome or Chromium started as a child process and driven over
// the DevTools protocol through its debugging pipe (descriptors 3 and 4; no
// port is opened), and the pages opened in it.
//
// Process life: the browser runs with --headless=new in a fresh temporary
// directory (profile, crash reports and caches; removed by Close) and in a
// process group of its own. It never outlives its owner: Close asks it to
// quit and then kills the whole group; a thread that started it waits on it
// and is the parent the kernel watches (PR_SET_PDEATHSIG), so a killed
// orbisk takes the browser with it, and the browser's helper processes follow
// their browser. A temporary directory left behind by a killed run is
// removed by the next launch. --no-sandbox is passed only when running as
// root, where Chromium refuses to start otherwise.
//
// Pages: each page is a target opened on about:blank and attached as a flat
// session. JavaScript dialogs are accepted as they open and pop-up windows are
// closed as they appear, so no page can stall the browser with them.
//
// Thread-safety: a Browser and its pages may be used from several threads at
// once; Close must not race with calls still in progress.
#ifndef ORBISK_CRAWL_BROWSER_H_
#define ORBISK_CRAWL_BROWSER_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "common/context.h"
#include "crawl/devtools.h"
#include "nlohmann/json.hpp"

namespace orbisk::crawl {

// Programs looked for on PATH when no browser path is configured, in order.
inline constexpr const char* kBrowserNames[] = {"chromium", "chromium-browser",
                                                "google-chrome"};

// The browser to start: `configured` when non-empty (it must name an
// executable file), else the first of kBrowserNames found on PATH. Errors
// name the path and the reason ("/x/chrome: no such file or directory").
absl::StatusOr<std::string> FindBrowser(std::string_view configured);

class BrowserProcess;
class BrowserPage;

class Browser {
 public:
  // Starts the browser found by FindBrowser(`path`) and waits (up to 30 s, or
  // the context) until it answers over the pipe. Errors: "launch browser: "
  // followed by why it could not be started, or "connect to browser: "
  // followed by why it did not answer (then with the last line it wrote,
  // when there is one).
  static absl::StatusOr<std::unique_ptr<Browser>> Launch(const ContextPtr& ctx,
                                                         const std::string& path);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Opens a blank page. The page's inbox keeps the events for which `keep`
  // is true (all when empty).
  absl::StatusOr<std::unique_ptr<BrowserPage>> NewPage(
      const ContextPtr& ctx, std::function<bool(const DevToolsEvent&)> keep = nullptr);

  // Asks the browser to quit, waits up to 5 s, kills what is left of its
  // process group and removes its temporary directory. Safe to call twice.
  absl::Status Close();

  // False once the browser went away (it exited, crashed or was killed).
  bool Alive();

  // The browser's own user agent with "HeadlessChrome" put back to
  // "Chrome": the user agent of a desktop Chrome of the same version.
  const std::string& desktop_user_agent() const { return desktop_user_agent_; }
  // The browser's process id (its process group has the same id).
  pid_t pid() const;
  // The temporary directory of this browser.
  const std::string& temp_dir() const { return temp_dir_; }

  DevToolsConnection& connection() { return *connection_; }

 private:
  Browser() = default;
  static void OnEvent(DevToolsConnection& conn, const DevToolsEvent& event);

  std::string temp_dir_;
  int lock_fd_ = -1;
  std::unique_ptr<BrowserProcess> process_;
  std::unique_ptr<DevToolsConnection> connection_;
  std::string desktop_user_agent_;
  bool closed_ = false;
};

// One open page (target) of a Browser. Closing the page (the destructor)
// closes its target.
class BrowserPage {
 public:
  BrowserPage(Browser* browser, std::string target_id, std::string session_id,
              std::shared_ptr<EventInbox> inbox);
  ~BrowserPage();
  BrowserPage(const BrowserPage&) = delete;
  BrowserPage& operator=(const BrowserPage&) = delete;

  // A command to this page's session (see DevToolsConnection::Call).
  absl::StatusOr<nlohmann::json> Call(const ContextPtr& ctx, std::string_view method,
                                      nlohmann::json params = nlohmann::json::object());

  // Evaluates `expression` in the page's main world, waits for the promise it
  // returns (if any) and gives its value (null for undefined). A script
  // exception fails with the exception's text.
  absl::StatusOr<nlohmann::json> Evaluate(const ContextPtr& ctx, std::string_view expression);

  // Calls the JavaScript function `declaration` with `args` (a JSON list of
  // plain values, passed as values, never as source text) in the page's main
  // world; waits and answers as Evaluate does.
  absl::StatusOr<nlohmann::json> CallFunction(const ContextPtr& ctx, std::string_view declaration,
                                              const nlohmann::json& args);

  // The current URL of the page's top document, as the browser reports it.
  absl::StatusOr<std::string> CurrentURL(const ContextPtr& ctx);

  // The whole document serialised as HTML (doctype included).
  absl::StatusOr<std::string> OuterHTML(const ContextPtr& ctx);

  EventInbox& events() { return *inbox_; }
  const std::string& target_id() const { return target_id_; }
  Browser& browser() { return *browser_; }

 private:
  Browser* browser_;
  std::string target_id_;
  std::string session_id_;
  std::shared_ptr<EventInbox> inbox_;
};

// The processes of the process group `pgid` that have not exited (zombies
// left for another parent to reap do not count).
std::vector<pid_t> LiveGroupMembers(pid_t pgid);

// Removes the temporary directories of browsers whose orbisk is gone (a
// killed run cannot clean up after itself). Directories of running browsers
// hold a lock and are left alone.
void RemoveStaleBrowserDirs();

}  // namespace orbisk::crawl

#endif  // ORBISK_CRAWL_BROWSER_H_
