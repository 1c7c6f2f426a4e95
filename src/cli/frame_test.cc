/*
 * Tests the shared command frame: the exact usage text, output-format parsing, the database path
 * worked out from the environment, how usage errors are recognised, write failures, and
 * ExportOutput. The ExportOutput tests share a fixture that gives each test its own fresh
 * directory under /tmp and removes it afterwards. Together they check that a named regular file is
 * replaced only by Finish and keeps or gets the right permission bits, that links and devices are
 * handled as the header describes, that "-" and "" go to standard output without a note, and that
 * open errors name the path.
 */
#include "cli/frame.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "cli/usage.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/scoped_env.h"

namespace orbisk::cli {
namespace {

using testing::ScopedEnv;


// Reads the whole file in binary mode, so the tests compare the exact bytes, line feeds included.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Pins the usage text byte for byte, so any change to the command list, a description or the
// spacing must be made here too. Each command name is padded to 32 characters after a two-space
// indent: "properties list" has 15 characters and is followed by 17 spaces, so every description
// starts in column 35.
TEST(UsageTextTest, Golden) {
  EXPECT_EQ(
      UsageText(),
      "Orbisk CLI\n"
      "\n"
      "Usage:\n"
      "  orbisk <command> [options]\n"
      "\n"
      "Commands:\n"
      "  properties list                 List properties (sites)\n"
      "  properties create <name> <url>  Create a new property\n"
      "  properties use <id>             Set default property for CLI\n"
      "  properties default              Show current default property\n"
      "  properties configure            Set the Search Console site and GA4 property\n"
      "  properties competitors list     List the property's competitors\n"
      "  properties competitors add      Add a competitor: <domain> [name]\n"
      "  properties competitors remove   Remove a competitor: <domain>\n"
      "\n"
      "  crawl                           Crawl the current property (or --property-id)\n"
      "  pages                           List crawled pages for a property\n"
      "  search <query>                  Full-text search crawled pages\n"
      "  dashboard                       Show dashboard metrics for a property\n"
      "\n"
      "  issues seo                      List pages with SEO issues\n"
      "  issues security                 List pages with security issues\n"
      "  priority-fix                    List prioritized fixes for the property\n"
      "\n"
      "  monitoring alerts               Change alerts vs last crawl baseline\n"
      "  monitoring decay                Content decay (falling GSC clicks)\n"
      "\n"
      "  export dashboard-summary        Export dashboard summary JSON\n"
      "  export webpages                 Export crawled pages as JSONL\n"
      "  export client-report            Export client HTML report\n"
      "\n"
      "  snapshots list                  List crawl snapshots\n"
      "  snapshots create [label]        Create a crawl snapshot\n"
      "  snapshots compare <a> <b>       Compare two snapshots\n"
      "\n"
      "  report-broken-links             List pages with broken links (status >= 400 or missing)\n"
      "  report-redirects                List pages with redirects\n"
      "  report-duplicates               List duplicate-content groups (by content hash)\n"
      "  report-orphans                  List orphan pages (no internal inlinks)\n"
      "  report-near-duplicates          List near-duplicate content groups\n"
      "\n"
      "Global options (per command):\n"
      "  -db string                      Path to SQLite DB (defaults to desktop app DB)\n"
      "  -property-id int                Property ID (optional if a default is set)\n"
      "  -o string                       Output format: table|csv|json|yaml (default: table)\n");
}

// Trimming covers tab, line feed and the no-break space as well as plain spaces. Inner blanks are
// kept, so "js on" names no format, and "jsonl" is not a prefix match; both, like "xml" and "",
// fall back to table.
TEST(OutputFormatTest, NormalisesCaseAndBlanks) {
  const std::pair<const char*, OutputFormat> cases[] = {
      {"table", OutputFormat::kTable}, {"csv", OutputFormat::kCSV},
      {" CSV\t", OutputFormat::kCSV},  {"JSON", OutputFormat::kJSON},
      {"Json\n", OutputFormat::kJSON}, {"yaml", OutputFormat::kYAML},
      {"YML", OutputFormat::kYAML},    {"\xc2\xa0yml", OutputFormat::kYAML},  // no-break space
      {"xml", OutputFormat::kTable},   {"", OutputFormat::kTable},
      {"js on", OutputFormat::kTable}, {"jsonl", OutputFormat::kTable},
  };
  // Streaming the input into the expectation names the failing case in the report.
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseOutputFormat(text), want) << text;
}

// std::nullopt means the variable is unset, which is a different case from "" (set but empty).
// `ok` selects whether `want` is compared with the path or with the error message.
struct PathCase {
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  std::string flag;
  std::string want;  // path, or the error text
  bool ok;
};

// A trailing slash and "/x//a/../cfg" both come out as "/x/cfg/orbask/orbask.db", so the path is
// normalised lexically. Only $XDG_CONFIG_HOME must be absolute, since a relative $HOME is joined
// as it is. An empty $XDG_CONFIG_HOME falls back to $HOME, and two empty variables fail the same
// way as two unset ones.
TEST(ResolveDBPathTest, Table) {
  const PathCase cases[] = {
      {"/x/cfg", "/home/u", "", "/x/cfg/orbask/orbask.db", true},
      {"/x/cfg/", "/home/u", "", "/x/cfg/orbask/orbask.db", true},
      {"/x//a/../cfg", std::nullopt, "", "/x/cfg/orbask/orbask.db", true},
      {std::nullopt, "/home/u", "", "/home/u/.config/orbask/orbask.db", true},
      {"", "/home/u", "", "/home/u/.config/orbask/orbask.db", true},
      {std::nullopt, "rel/home", "", "rel/home/.config/orbask/orbask.db", true},
      {"rel/cfg", "/home/u", "", "path in $XDG_CONFIG_HOME is relative", false},
      {std::nullopt, std::nullopt, "", "neither $XDG_CONFIG_HOME nor $HOME are defined", false},
      {"", "", "", "neither $XDG_CONFIG_HOME nor $HOME are defined", false},
      // An explicit -db wins and is taken as it is.
      {"rel/cfg", std::nullopt, "data/my.db", "data/my.db", true},
  };
  for (const PathCase& c : cases) {
    // Unset variables show as "<unset>" in the trace, so every failure line says which environment
    // produced it.
    SCOPED_TRACE(c.xdg.value_or("<unset>") + " " + c.home.value_or("<unset>") + " " + c.flag);
    // Both guards live inside the loop body, so each case starts from its own values and not from
    // those of the previous case.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    absl::StatusOr<std::string> path = ResolveDBPath(c.flag);
    if (c.ok) {
      ASSERT_TRUE(path.ok()) << path.status();
      EXPECT_EQ(*path, c.want);
    } else {
      // Only the message is compared here; the status code is not checked.
      EXPECT_EQ(path.status().message(), c.want);
    }
  }
}

// The InternalError case carries the same "orbisk search:" prefix, so recognition does not rest on
// the message text. An OK status never counts as a usage error.
TEST(UsageErrorTest, IsRecognisedAndKeepsItsMessage) {
  absl::Status status = UsageError("orbisk search: query is required (-q or first argument)");
  EXPECT_TRUE(IsUsageError(status));
  EXPECT_EQ(status.message(), "orbisk search: query is required (-q or first argument)");
  EXPECT_FALSE(IsUsageError(absl::InternalError("orbisk search: x")));
  EXPECT_FALSE(IsUsageError(absl::OkStatus()));
}

// Writing to /dev/full always fails with "no space left on device", which makes the failure branch
// of WriteAll reachable without filling a real disk.
TEST(WriteAllTest, ReportsWriteFailure) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  absl::Status status = WriteAll(full, std::string(1 << 16, 'x'), "/dev/full");
  std::fclose(full);
  // The reason is the lower-cased system message, placed after "write <name>: ".
  EXPECT_EQ(status.message(), "write /dev/full: no space left on device");
}

class ExportOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orbisk-export-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
};

// The old content is longer than the new one, so reading back exactly "{}\n" shows that the file
// is replaced and not overwritten in place with leftover tail bytes.
TEST_F(ExportOutputTest, WritesFileWithUmaskedModeAndNote) {
  const std::string path = dir_ + "/out.json";
  {
    std::ofstream old(path);
    old << "old content that is longer than the new one";
  }
  // The umask is changed only around Open, so the permission bits of a new file are settled when
  // it is opened. Worked through: 0666 with the umask 027 cleared gives 0640, which the check on
  // fresh.html expects.
  mode_t old_mask = umask(027);
  absl::StatusOr<std::unique_ptr<ExportOutput>> out = ExportOutput::Open(path);
  umask(old_mask);
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_TRUE((*out)->is_file());
  ASSERT_TRUE((*out)->Write("{}\n").ok());
  ::testing::internal::CaptureStderr();
  absl::Status finished = (*out)->Finish("Wrote dashboard summary");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Wrote dashboard summary to " + path + "\n");
  ASSERT_TRUE(finished.ok()) << finished;
  EXPECT_EQ(ReadFile(path), "{}\n");

  // A new file gets 0666 reduced by the umask.
  const std::string fresh = dir_ + "/fresh.html";
  old_mask = umask(027);
  out = ExportOutput::Open(fresh);
  umask(old_mask);
  ASSERT_TRUE(out.ok());
  ::testing::internal::CaptureStderr();
  // Finish with nothing written still creates the file, empty.
  ASSERT_TRUE((*out)->Finish("Wrote client report").ok());
  ::testing::internal::GetCapturedStderr();
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // An existing file keeps its permission bits.
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  // The file was set to 0604 just before, a mode a common umask would not produce, so finding 0604
  // again after the rename shows the existing bits were carried over to the replacement.
  out = ExportOutput::Open(path);
  ASSERT_TRUE(out.ok());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE((*out)->Finish("Wrote dashboard summary").ok());
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
}

// An export that never reaches Finish must leave the earlier file untouched, and the destructor
// must remove the temporary. The directory listing holding only pages.jsonl shows the temporary
// was created beside the file and then deleted.
TEST_F(ExportOutputTest, UnfinishedExportLeavesTheOldFileAndNoTemporary) {
  const std::string path = dir_ + "/pages.jsonl";
  {
    std::ofstream old(path);
    old << "complete earlier export\n";
  }
  {
    absl::StatusOr<std::unique_ptr<ExportOutput>> out = ExportOutput::Open(path);
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE((*out)->Write("{\"partial\":").ok());
    // The export fails here: no Finish.
  }
  EXPECT_EQ(ReadFile(path), "complete earlier export\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ::testing::ElementsAre("pages.jsonl"));

  // Through a symbolic link the file it names is replaced; a device is
  // written to as it is.
  const std::string link = dir_ + "/latest.jsonl";
  // Written through the link, the file it names receives the new content while the link itself
  // stays a symbolic link (lstat does not follow it). The note names the path as it was given,
  // which is the link.
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  absl::StatusOr<std::unique_ptr<ExportOutput>> out = ExportOutput::Open(link);
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE((*out)->Write("new\n").ok());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE((*out)->Finish("Wrote webpages JSONL").ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Wrote webpages JSONL to " + link + "\n");
  EXPECT_EQ(ReadFile(path), "new\n");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A character device is written to directly; it is still a character device after Finish, so
  // nothing was renamed over it.
  out = ExportOutput::Open("/dev/null");
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE((*out)->Write("discarded").ok());
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE((*out)->Finish("Wrote webpages JSONL").ok());
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Both spellings give stdout itself and print no note on Finish, so nothing mixes with a document
// that goes to standard output.
TEST_F(ExportOutputTest, DashAndEmptyMeanStandardOutputWithoutNote) {
  for (const char* path : {"-", ""}) {
    absl::StatusOr<std::unique_ptr<ExportOutput>> out = ExportOutput::Open(path);
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE((*out)->is_file());
    EXPECT_EQ((*out)->file(), stdout);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE((*out)->Finish("Wrote webpages JSONL").ok());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

// A missing parent directory and a path that is a directory both fail in Open, each with the
// lower-cased system reason after "open <path>: ".
TEST_F(ExportOutputTest, OpenFailureNamesThePath) {
  const std::string path = dir_ + "/missing/out.json";
  absl::StatusOr<std::unique_ptr<ExportOutput>> out = ExportOutput::Open(path);
  EXPECT_EQ(out.status().message(), "open " + path + ": no such file or directory");
  out = ExportOutput::Open(dir_);
  EXPECT_EQ(out.status().message(), "open " + dir_ + ": is a directory");
}

}  // namespace
}  // namespace orbisk::cli
