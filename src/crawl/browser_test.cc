// The browser process and its pages: start, stop, a browser killed from
// outside, temporary directories left by a killed run, and the
// mobile-usability script on a phone screen.
#include "crawl/browser.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "crawl/mobile.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orbisk::crawl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// True while a process of the group `pgid` runs (zombies do not count),
// given a moment to go.
bool GroupAlive(pid_t pgid) {
  // Polls up to 40 times, 50 ms apart, so a group that needs up to about two seconds to exit still
  // reads as gone; it reads as alive only if members are still live after that.
  for (int i = 0; i < 40; ++i) {
    if (LiveGroupMembers(pgid).empty()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(FindBrowserTest, UsesTheGivenPathOrSearchesPath) {
  // A path that exists is returned unchanged; a missing one fails with a message of the form
  // "path: reason".
  EXPECT_EQ(*FindBrowser("/usr/bin/chromium"), "/usr/bin/chromium");
  EXPECT_EQ(FindBrowser("/no/such/browser").status().message(),
            "/no/such/browser: no such file or directory");
  // A regular file with owner read and write only, so it exists but is not executable, which must
  // give the permission error.
  const std::string plain = ::testing::TempDir() + "/not-a-program";
  std::ofstream(plain) << "text";
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_write);
  EXPECT_EQ(FindBrowser(plain).status().message(), plain + ": permission denied");
  std::filesystem::remove(plain);
  // With an empty path FindBrowser looks for a browser itself; the test needs one installed and
  // only checks that the found path contains "chrom".
  absl::StatusOr<std::string> found = FindBrowser("");
  ASSERT_TRUE(found.ok()) << found.status();
  EXPECT_THAT(*found, HasSubstr("chrom"));
}

TEST(BrowserTest, CloseEndsEveryProcessAndRemovesTheDirectory) {
  absl::StatusOr<std::unique_ptr<Browser>> b = Browser::Launch(Context::Background(), "");
  ASSERT_TRUE(b.ok()) << b.status();
  // The pid is used below as the process group to watch, so GroupAlive covers every live process
  // in that group, not only the browser.
  const pid_t pid = (*b)->pid();
  const std::string dir = (*b)->temp_dir();
  EXPECT_TRUE(std::filesystem::exists(dir + "/profile"));
  EXPECT_THAT((*b)->desktop_user_agent(), HasSubstr("Chrome/"));
  // The user agent reported for desktop pages must look like a regular one, without the "Headless"
  // marker.
  EXPECT_THAT((*b)->desktop_user_agent(), testing::Not(HasSubstr("Headless")));
  {
    absl::StatusOr<std::unique_ptr<BrowserPage>> page = (*b)->NewPage(Context::Background());
    ASSERT_TRUE(page.ok()) << page.status();
    absl::StatusOr<nlohmann::json> v = (*page)->Evaluate(Context::Background(), "6 * 7");
    ASSERT_TRUE(v.ok()) << v.status();
    EXPECT_EQ(*v, 42);
    absl::StatusOr<nlohmann::json> thrown =
        (*page)->Evaluate(Context::Background(), "(() => { throw new Error('boom'); })()");
    // A thrown exception comes back as an error status whose message is the exception's "Name:
    // message" text.
    EXPECT_EQ(thrown.status().message(), "Error: boom");
  }
  EXPECT_TRUE(GroupAlive(pid));
  EXPECT_TRUE((*b)->Close().ok());
  EXPECT_FALSE(GroupAlive(pid));
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_TRUE((*b)->Close().ok());  // twice is fine
}

TEST(BrowserTest, ABrowserKilledFromOutsideIsNoticed) {
  absl::StatusOr<std::unique_ptr<Browser>> b = Browser::Launch(Context::Background(), "");
  ASSERT_TRUE(b.ok()) << b.status();
  absl::StatusOr<std::unique_ptr<BrowserPage>> page = (*b)->NewPage(Context::Background());
  ASSERT_TRUE(page.ok());
  const pid_t pid = (*b)->pid();
  ::kill(pid, SIGKILL);
  // Waits up to five seconds, 100 checks 50 ms apart, for Alive to turn false.
  for (int i = 0; i < 100 && (*b)->Alive(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE((*b)->Alive());
  // A call on a page of the dead browser must return an error rather than a value.
  absl::StatusOr<nlohmann::json> v = (*page)->Evaluate(Context::Background(), "1");
  EXPECT_FALSE(v.ok());
  page->reset();
  EXPECT_TRUE((*b)->Close().ok());
  EXPECT_FALSE(GroupAlive(pid));
}

TEST(BrowserTest, RemovesOnlyTheDirectoriesOfRunsThatAreGone) {
  // A root per test process under the test temp directory, so concurrent runs do not see each
  // other's directories.
  const std::string root = ::testing::TempDir() + "/browser-dirs-" + std::to_string(::getpid());
  std::filesystem::create_directories(root);
  // TMPDIR is pointed at the root so that RemoveStaleBrowserDirs scans it; the old value, or its
  // absence, is put back at the end.
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TMPDIR", root.c_str(), 1);
  // Three directories carry the browser prefix in different lock states; "unrelated" lacks the
  // prefix and must be left alone even with a lock nobody holds.
  for (const char* d : {"orbisk-browser-gone", "orbisk-browser-live", "orbisk-browser-new",
                        "unrelated"}) {
    std::filesystem::create_directories(root + "/" + d + "/profile");
  }
  // A lock file that nobody holds, as a killed run leaves behind.
  std::ofstream(root + "/orbisk-browser-gone/lock").put('x');
  std::ofstream(root + "/unrelated/lock").put('x');
  // An exclusive flock on the lock, as a running browser holds it, must keep this directory.
  const int live = ::open((root + "/orbisk-browser-live/lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  RemoveStaleBrowserDirs();
  EXPECT_FALSE(std::filesystem::exists(root + "/orbisk-browser-gone"));
  EXPECT_TRUE(std::filesystem::exists(root + "/orbisk-browser-live"));
  EXPECT_TRUE(std::filesystem::exists(root + "/orbisk-browser-new"));  // no lock yet
  EXPECT_TRUE(std::filesystem::exists(root + "/unrelated"));
  ::close(live);
  if (old != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  std::filesystem::remove_all(root);
}

// The mobile-usability script on a phone screen, one document per case.
class MobileScriptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    absl::StatusOr<std::unique_ptr<Browser>> b = Browser::Launch(Context::Background(), "");
    ASSERT_TRUE(b.ok()) << b.status();
    // Ownership moves from the unique_ptr to the raw static pointer, which TearDownTestSuite
    // deletes.
    browser_ = b->release();
  }
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
  }

  // "field: message" of each issue the script finds in `body`.
  static std::vector<std::string> Issues(const std::string& head, const std::string& body) {
    ContextPtr ctx = Context::Background();
    absl::StatusOr<std::unique_ptr<BrowserPage>> page = browser_->NewPage(ctx);
    EXPECT_TRUE(page.ok()) << page.status();
    // A single "no page" entry makes every matcher fail with a readable value instead of going on
    // with a failed page.
    if (!page.ok()) return {"no page"};
    BrowserPage& p = **page;
    // A 375×812 phone screen at scale 2 with mobile set, the same metrics the crawl sets when
    // mobile usability is on.
    EXPECT_TRUE(p.Call(ctx, "Emulation.setDeviceMetricsOverride",
                       {{"width", 375}, {"height", 812}, {"deviceScaleFactor", 2},
                        {"mobile", true}})
                    .ok());
    absl::StatusOr<nlohmann::json> tree = p.Call(ctx, "Page.getFrameTree");
    EXPECT_TRUE(tree.ok());
    const std::string frame = (*tree)["frameTree"]["frame"]["id"];
    // Replaces the main frame's document with the given head and body; a zero body margin puts
    // each Box exactly at its coordinates.
    EXPECT_TRUE(p.Call(ctx, "Page.setDocumentContent",
                       {{"frameId", frame},
                        {"html", "<!doctype html><html><head>" + head +
                                     "</head><body style=\"margin:0\">" + body +
                                     "</body></html>"}})
                    .ok());
    std::vector<std::string> out;
    for (const model::VerificationIssue& i : runMobileUsability(ctx, p)) {
      EXPECT_EQ(i.category, "mobile");
      out.push_back(i.field + ": " + i.message + " (" + i.severity + ")");
    }
    return out;
  }

  static Browser* browser_;
};
Browser* MobileScriptTest::browser_ = nullptr;

constexpr char kViewport[] =
    R"(<meta name="viewport" content="width=device-width, initial-scale=1">)";

// An absolutely placed element with no margin, padding or border, so its box is exactly w by h at
// (left, top); Box(0, 0, 20, 20) is a 20 px square button at the top left.
std::string Box(int left, int top, int w, int h, const std::string& tag = "button") {
  return absl::StrCat("<", tag, " style=\"position:absolute;margin:0;padding:0;border:0;left:",
                      left, "px;top:", top, "px;width:", w, "px;height:", h, "px\"></", tag, ">");
}

TEST_F(MobileScriptTest, Viewport) {
  EXPECT_THAT(Issues("", ""),
              ElementsAre("viewport: Missing viewport meta tag (error)"));
  EXPECT_THAT(Issues(R"(<meta name="viewport" content="  ">)", ""),
              ElementsAre("viewport: Missing viewport meta tag (error)"));
  EXPECT_THAT(Issues(R"(<meta name="viewport" content="initial-scale=1">)", ""),
              ElementsAre("viewport: Viewport meta tag is missing a width directive (warning)"));
  EXPECT_THAT(Issues(kViewport, ""), IsEmpty());
}

TEST_F(MobileScriptTest, ContentWidthAllowsEightPixels) {
  // 383 px is 8 px wider than the 375 px screen and passes.
  EXPECT_THAT(Issues(kViewport, R"(<div style="width:383px;height:10px"></div>)"), IsEmpty());
  // (Chromium rounds some widths at this scale, 384 px to 385: 386 is exact.)
  EXPECT_THAT(Issues(kViewport, R"(<div style="width:386px;height:10px"></div>)"),
              ElementsAre("content_width: Content is wider than the viewport (386px vs 375px) "
                          "(warning)"));
}

TEST_F(MobileScriptTest, SmallTapTargets) {
  // Two 20 px buttons are not reported; adding a 47×60 link, one pixel too narrow, makes three
  // small targets and one warning.
  EXPECT_THAT(Issues(kViewport, Box(0, 0, 20, 20) + Box(100, 0, 20, 20)), IsEmpty());
  EXPECT_THAT(
      Issues(kViewport, Box(0, 0, 20, 20) + Box(100, 0, 20, 20) + Box(200, 0, 47, 60, "a")),
      ElementsAre("tap_targets: 3 interactive elements are smaller than 48×48px on mobile "
                  "(warning)"));
  // Hidden, empty and off-screen elements do not count.
  EXPECT_THAT(Issues(kViewport, Box(0, 0, 20, 20) + Box(100, 0, 20, 20) +
                                    Box(-100, 0, 20, 20) + Box(0, 900, 20, 20) +
                                    R"(<button style="display:none"></button>)" +
                                    Box(200, 0, 0, 20)),
              IsEmpty());
}

TEST_F(MobileScriptTest, CloseTapTargets) {
  std::string column, touching;
  for (int i = 0; i < 10; ++i) {
    // 50 px boxes every 54 px leave 4 px gaps, under 8 px, and are reported; boxes every 50 px
    // touch with no gap and are not.
    column += Box(0, i * 54, 50, 50, "textarea");
    touching += Box(0, i * 50, 50, 50, "select");
  }
  EXPECT_THAT(Issues(kViewport, column),
              ElementsAre("tap_targets: Multiple tap targets are closer than 8px apart on "
                          "mobile (warning)"));
  EXPECT_THAT(Issues(kViewport, touching), IsEmpty());
  // Two close pairs are not enough.
  EXPECT_THAT(Issues(kViewport, Box(0, 0, 50, 50) + Box(0, 54, 50, 50) + Box(0, 108, 50, 50)),
              IsEmpty());
  // role=button and onclick elements are targets too.
  EXPECT_THAT(Issues(kViewport, Box(0, 0, 50, 50, "div role=\"button\"") +
                                    Box(0, 54, 50, 50, "span onclick=\"\"") +
                                    Box(0, 108, 50, 50) + Box(0, 162, 50, 50)),
              ElementsAre(HasSubstr("closer than 8px")));
}

}  // namespace
}  // namespace orbisk::crawl
