// Running a shell command from a test: what it printed on its standard output
// and its exit status, and a word quoted for the shell.
#pragma once

#include <string>

namespace mbus::testing {

struct ShellResult {
  std::string out;
  int status = -1; // -1 when the command could not run or did not exit normally
};

// Runs command through sh and reads its standard output to the end.
ShellResult runShell(const std::string &command);

// word in single quotes, its own single quotes escaped, so that sh passes it
// on as one word, unchanged.
std::string shellQuote(const std::string &word);

} // namespace mbus::testing
