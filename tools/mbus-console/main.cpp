// mbus-console: the interactive M-Bus master.
#include <string>
#include <vector>

#include "shell/app.h"

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return mbus::runConsole(args);
}
