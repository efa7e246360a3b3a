#include "netmgmt/slaves_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "common/hex.h"
#include "common/text.h"

namespace mbus {

namespace {

std::string countText(size_t n) { return rightAligned(static_cast<long long>(n), 3); }

std::string failure(int error) { return std::strerror(error); }

constexpr std::string_view kTempSuffix = ".tmp-";
constexpr size_t kTempRandom = 6; // the XXXXXX of mkstemp

bool isTempNameOf(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + kTempSuffix.size() + kTempRandom ||
      name.substr(0, base.size()) != base ||
      name.substr(base.size(), kTempSuffix.size()) != kTempSuffix)
    return false;
  for (char c : name.substr(base.size() + kTempSuffix.size()))
    if (!std::isalnum(static_cast<unsigned char>(c)))
      return false;
  return true;
}

// Temporary reports of an earlier run that was killed before its rename.
void removeStaleTemporaries(const std::string &path) {
  namespace fs = std::filesystem;
  const fs::path report(path);
  const fs::path dir = report.has_parent_path() ? report.parent_path() : fs::path(".");
  const std::string base = report.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (isTempNameOf(it->path().filename().string(), base) &&
        it->symlink_status(typeError).type() == fs::file_type::regular)
      fs::remove(it->path(), typeError);
  }
}

} // namespace

std::string slavesFileText(const SlaveTable &table) {
  std::string text = "Primary: " + countText(table.primaryVariable.count()) + " Slaves\r\n";
  for (const PrimarySlave &e : table.primaryVariable)
    text += std::to_string(e.address) + "\r\n";
  text += "\r\n";
  text += "Secondary: " + countText(table.secondaryVariable.count()) + " Slaves\r\n";
  for (const SecondarySlave &e : table.secondaryVariable) {
    for (uint8_t b : e.idNumber)
      text += byteToHex(b);
    text += "\r\n";
  }
  return text;
}

std::optional<std::string> writeSlavesFile(const SlaveTable &table, const std::string &path) {
  const std::string text = slavesFileText(table);
  // The temporary file sits next to the report so that the rename stays on
  // one file system and replaces the report in one step.
  removeStaleTemporaries(path);
  std::string temp = path + std::string(kTempSuffix) + std::string(kTempRandom, 'X');
  const int fd = ::mkstemp(temp.data());
  if (fd < 0)
    return failure(errno);
  int error = 0;
  for (size_t done = 0; done < text.size() && error == 0;) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno != EINTR)
      error = errno;
    else if (n > 0)
      done += static_cast<size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0)
    error = errno;
  // mkstemp creates the file for its owner only; a report is for everyone
  // who may read the directory, as a file created the ordinary way.
  if (error == 0) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0)
      error = errno;
  }
  if (::close(fd) != 0 && error == 0)
    error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
    error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return failure(error);
  }
  return std::nullopt;
}

void saveSlavesBeforeExit(const SlaveTable &table, const std::string &path) {
  if (!table.empty())
    (void)writeSlavesFile(table, path);
}

} // namespace mbus
