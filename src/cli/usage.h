// The top-level usage text of `orbisk` and the dispatch of the first
// argument to a command.
//
// Thread-compatible: Run is meant to be called once, from main.
#ifndef ORBISK_CLI_USAGE_H_
#define ORBISK_CLI_USAGE_H_

#include <string>
#include <string_view>
#include <vector>

namespace orbisk::cli {

// The usage text, ending with a line feed.
const std::string& UsageText();

// Runs the command named by `args` (the arguments after the program name)
// and returns the process exit status:
//   no argument                     usage on stderr, 1
//   "-h", "help", "--help"          usage on stderr, 0
//   unknown command                 "orbisk: unknown command \"x\"" + usage, 1
//   grouped command without word    "orbisk issues: missing subcommand (seo|security)", 1
//   unknown subcommand word         "orbisk issues: unknown subcommand \"x\"", 1
//   the command's failure           one fatal line (the process ends, status 1)
// Option errors end the process with status 2 (0 for -h) from the parser.
int Run(const std::vector<std::string>& args);

}  // namespace orbisk::cli

#endif  // ORBISK_CLI_USAGE_H_
