/*
 * Runs a command line through popen, collecting its output and exit status, and quotes words for
 * use in such command lines.
 */
#include "support/shell_command.h"

#include <cstdio>
#include <sys/wait.h>

namespace mbus::testing {

ShellResult runShell(const std::string &command) {
  ShellResult r;
  FILE *p = ::popen(command.c_str(), "r");
  if (!p)
    return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The word it's becomes 'it'\''s': close, escaped quote, reopen. An empty word becomes ''.
std::string shellQuote(const std::string &word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

} // namespace mbus::testing
