/*
 * Holds the top-level help text and the dispatcher that maps the first one or two argument words
 * onto a command from CommandTable. Run looks up the first word: an entry with a run function is a
 * plain command and gets the remaining words, otherwise the second word picks a subcommand.
 * RunCommand builds the Command, runs it and turns its status into an exit code. That is 0 on
 * success, 1 with a single stderr line for usage errors, and Fatal for every other failure. The
 * help text is assembled once from two static tables of usage lines.
 */
#include "cli/usage.h"

#include <cstdio>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "cli/commands.h"
#include "cli/frame.h"
#include "common/log.h"
#include "common/text.h"

namespace orbisk::cli {
namespace {

struct UsageLine {
  std::string_view text;  // empty: a blank line between groups
  std::string_view description;
};

// Printed in this order by UsageText; the rows with empty text become the blank lines between
// command groups.
constexpr UsageLine kCommandLines[] = {
    {"properties list", "List properties (sites)"},
    {"properties create <name> <url>", "Create a new property"},
    {"properties use <id>", "Set default property for CLI"},
    {"properties default", "Show current default property"},
    {"properties configure", "Set the Search Console site and GA4 property"},
    {"properties competitors list", "List the property's competitors"},
    {"properties competitors add", "Add a competitor: <domain> [name]"},
    {"properties competitors remove", "Remove a competitor: <domain>"},
    {"", ""},
    {"crawl", "Crawl the current property (or --property-id)"},
    {"pages", "List crawled pages for a property"},
    {"search <query>", "Full-text search crawled pages"},
    {"dashboard", "Show dashboard metrics for a property"},
    {"", ""},
    {"issues seo", "List pages with SEO issues"},
    {"issues security", "List pages with security issues"},
    {"priority-fix", "List prioritized fixes for the property"},
    {"", ""},
    {"monitoring alerts", "Change alerts vs last crawl baseline"},
    {"monitoring decay", "Content decay (falling GSC clicks)"},
    {"", ""},
    {"export dashboard-summary", "Export dashboard summary JSON"},
    {"export webpages", "Export crawled pages as JSONL"},
    {"export client-report", "Export client HTML report"},
    {"", ""},
    {"snapshots list", "List crawl snapshots"},
    {"snapshots create [label]", "Create a crawl snapshot"},
    {"snapshots compare <a> <b>", "Compare two snapshots"},
    {"", ""},
    {"report-broken-links", "List pages with broken links (status >= 400 or missing)"},
    {"report-redirects", "List pages with redirects"},
    {"report-duplicates", "List duplicate-content groups (by content hash)"},
    {"report-orphans", "List orphan pages (no internal inlinks)"},
    {"report-near-duplicates", "List near-duplicate content groups"},
};

constexpr UsageLine kGlobalOptionLines[] = {
    {"-db string", "Path to SQLite DB (defaults to desktop app DB)"},
    {"-property-id int", "Property ID (optional if a default is set)"},
    {"-o string", "Output format: table|csv|json|yaml (default: table)"},
};

void AppendLine(std::string* out, const UsageLine& line) {
  if (line.text.empty()) {
    out->push_back('\n');
    return;
  }
  // Two-space indent, then the text left-aligned in 32 columns so descriptions line up; for
  // example, "pages" is followed by 27 spaces. Text of 32 characters or more runs straight into
  // its description.
  absl::StrAppendFormat(out, "  %-32s%s\n", line.text, line.description);
}

void PrintUsage() {
  const std::string& text = UsageText();
  // The flush pushes the text out at once rather than leaving it in the stdio buffer.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void PrintError(std::string_view message) {
  // The line feed is added here, so callers pass messages without one.
  std::string line = absl::StrCat(std::string(message), "\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Runs the command and turns its outcome into the exit status.
int RunCommand(CommandFunc run, std::string name, std::vector<std::string> args, int max_args) {
  Command cmd(std::move(name), std::move(args), max_args);
  absl::Status status = run(cmd);
  // Standard output is flushed before any error is reported, so whatever the command printed comes
  // out before the error text on stderr.
  std::fflush(stdout);
  if (status.ok()) return 0;
  if (IsUsageError(status)) {
    PrintError(std::string(status.message()));
    return 1;
  }
  // The fatal line, then the next step on a line of its own.
  std::string message(status.message());
  // When HintOf yields text, Fatal receives two lines, message then hint. Fatal ends the process
  // with status 1, so control never comes back here.
  if (std::string hint = HintOf(status); !hint.empty()) absl::StrAppend(&message, "\n", hint);
  Fatal(message);
}

}  // namespace

const std::string& UsageText() {
  // Built on the first call and kept for the life of the process: the heap string is never freed,
  // so the returned reference stays valid. The static's initialisation runs once even when first
  // calls race.
  static const std::string* text = [] {
    auto* out = new std::string("Orbisk CLI\n\nUsage:\n  orbisk <command> [options]\n\nCommands:\n");
    for (const UsageLine& line : kCommandLines) AppendLine(out, line);
    out->append("\nGlobal options (per command):\n");
    for (const UsageLine& line : kGlobalOptionLines) AppendLine(out, line);
    return out;
  }();
  return *text;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) {
    PrintUsage();
    return 1;
  }
  const std::string& word = args[0];
  // Help requests return 0, unlike the bare invocation above, which prints the same text but
  // returns 1.
  if (word == "-h" || word == "help" || word == "--help") {
    PrintUsage();
    return 0;
  }
  for (const CommandEntry& entry : CommandTable()) {
    if (entry.word != word) continue;
    if (entry.run != nullptr) {
      // Only the words after the command word are passed on: for args {"w", "-o", "csv"}, the
      // command named "w" receives {"-o", "csv"}.
      return RunCommand(entry.run, word, {args.begin() + 1, args.end()}, entry.max_args);
    }
    if (args.size() < 2) {
      std::vector<std::string> words;
      // Lists the entry's subcommand words in table order, joined with "|", giving for example
      // "(seo|security)".
      for (const Subcommand& sub : entry.subcommands) words.emplace_back(sub.word);
      PrintError(absl::StrCat("orbisk ", word, ": missing subcommand (",
                              absl::StrJoin(words, "|"), ")"));
      return 1;
    }
    const std::string& sub_word = args[1];
    for (const Subcommand& sub : entry.subcommands) {
      if (sub.word == sub_word) {
        // The command is named by both words, for example "snapshots compare", and receives only
        // the words after them.
        return RunCommand(sub.run, absl::StrCat(word, " ", sub_word),
                          {args.begin() + 2, args.end()}, sub.max_args);
      }
    }
    PrintError(absl::StrCat("orbisk ", word, ": unknown subcommand ", Quote(sub_word)));
    return 1;
  }
  // The loop above returns for any matching entry, so reaching here means no entry has this word.
  PrintError(absl::StrCat("orbisk: unknown command ", Quote(word)));
  PrintUsage();
  return 1;
}

}  // namespace orbisk::cli
