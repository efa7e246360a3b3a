#include "netmgmt/slaves_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/hex.h"

namespace mbus {

namespace {

std::string countText(size_t n) {
  std::string s = std::to_string(n);
  if (s.size() < 3)
    s.insert(0, 3 - s.size(), ' ');
  return s;
}

std::string failure(int error) { return std::strerror(error); }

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
  std::string temp = path + ".tmp-XXXXXX";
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

} // namespace mbus
