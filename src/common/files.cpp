#include "common/files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mbus {

namespace {
bool readableFile(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}
} // namespace

std::optional<std::string> findFileForReading(const std::string &name) {
  if (name.empty())
    return std::nullopt;
  if (readableFile(name))
    return name;
  auto slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? "." : name.substr(0, slash);
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty())
    return std::nullopt;
  DIR *d = ::opendir(dir.empty() ? "/" : dir.c_str());
  if (!d)
    return std::nullopt;
  std::optional<std::string> found;
  while (dirent *e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, base.c_str()) == 0) {
      std::string path = slash == std::string::npos ? std::string(e->d_name)
                                                    : name.substr(0, slash + 1) + e->d_name;
      if (readableFile(path)) {
        found = path;
        break;
      }
    }
  }
  ::closedir(d);
  return found;
}

} // namespace mbus
