// Entry point of the orbisk command line.
#include <string>
#include <vector>

#include "cli/usage.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return orbisk::cli::Run(args);
}
