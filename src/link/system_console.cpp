/*
 * Decides whether a device path leads to one of the consoles the kernel lists in sysfs, and words
 * the refusal for one that does. The list is read first, then the path is resolved through its
 * links and compared by name and by device number. A sysfs file that cannot be read gives an empty
 * line, so it yields no match instead of an error.
 */
#include "link/system_console.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace mbus {

namespace {

std::string firstLine(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::vector<std::string> words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

std::string resolved(const std::string &device) {
  // With a null buffer realpath allocates the result, which is freed here once copied; a path that
  // does not resolve is used as given.
  if (char *real = ::realpath(device.c_str(), nullptr)) {
    std::string path(real);
    std::free(real);
    return path;
  }
  return device;
}

std::string baseName(const std::string &path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::optional<std::string> activeSystemConsole(const std::string &device,
                                               const std::string &sysRoot) {
  const std::string ttyClass = sysRoot + "/class/tty/";
  std::vector<std::string> consoles = words(firstLine(ttyClass + "console/active"));
  // tty0 is whichever virtual terminal is in front.
  for (size_t i = 0, n = consoles.size(); i < n; ++i)
    if (consoles[i] == "tty0")
      for (const std::string &vt : words(firstLine(ttyClass + "tty0/active")))
        consoles.push_back(vt);

  const std::string path = resolved(device);
  const std::string name = baseName(path);
  if (path == "/dev/console")
    return std::string("console");
  // ttyS0 has major 4 and minor 64, so number becomes "4:64", the form of the sysfs dev file.
  struct stat st {};
  const bool charDevice = ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
  const std::string number =
      charDevice ? std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))
                 : std::string();
  for (const std::string &console : consoles) {
    if (console == name)
      return console;
    // Without the charDevice test an empty number would equal the empty line of an unreadable dev
    // file.
    if (charDevice && firstLine(ttyClass + console + "/dev") == number)
      return console;
  }
  return std::nullopt;
}

std::string systemConsoleRefusal(const std::string &device, const std::string &console) {
  return device + ": the system console (" + console + "), not used for the bus";
}

} // namespace mbus
