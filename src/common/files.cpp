#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mbus {

namespace {

// 0 when path is a regular file that can be read, else the reason.
int readableFile(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno;
  if (S_ISDIR(st.st_mode))
    return EISDIR;
  if (!S_ISREG(st.st_mode))
    return EINVAL;
  return ::access(path.c_str(), R_OK) == 0 ? 0 : errno;
}

bool exists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The entries of dir named part: part itself where it exists, then those
// equal to it but for case, in alphabetical order, so the choice does not
// depend on the directory's order.
std::vector<std::string> candidates(const std::string &dir, const std::string &part) {
  std::vector<std::string> found;
  const std::string exact = (dir == "." ? "" : dir) + part;
  if (exists(exact))
    found.push_back(part);
  if (part == "." || part == "..")
    return found;
  std::vector<std::string> others;
  if (DIR *d = ::opendir(dir.c_str())) {
    while (dirent *e = ::readdir(d))
      if (::strcasecmp(e->d_name, part.c_str()) == 0 && part != e->d_name)
        others.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::sort(others.begin(), others.end());
  found.insert(found.end(), others.begin(), others.end());
  return found;
}

// The first readable file that parts[k..] name below path ("" for the
// working directory, or ending in '/').
std::optional<std::string> lookUp(const std::string &path, const std::vector<std::string> &parts,
                                  size_t k) {
  if (k == parts.size())
    return readableFile(path) == 0 ? std::optional<std::string>(path) : std::nullopt;
  for (const std::string &c : candidates(path.empty() ? "." : path, parts[k])) {
    const std::string next = path + c + (k + 1 < parts.size() ? "/" : "");
    if (auto f = lookUp(next, parts, k + 1))
      return f;
  }
  return std::nullopt;
}

} // namespace

FileLookup lookUpFileForReading(const std::string &name) {
  if (name.empty())
    return {std::nullopt, ENOENT};
  const int exact = readableFile(name);
  if (exact == 0)
    return {name, 0};
  // Component by component: each as written where it exists, else (or when
  // that leads nowhere) its case-insensitive matches.
  std::vector<std::string> parts;
  for (size_t from = 0; from <= name.size();) {
    size_t to = name.find('/', from);
    if (to == std::string::npos)
      to = name.size();
    if (to > from)
      parts.push_back(name.substr(from, to - from));
    from = to + 1;
  }
  if (parts.empty() || name.back() == '/')
    return {std::nullopt, exact};
  if (auto f = lookUp(name[0] == '/' ? "/" : "", parts, 0))
    return {f, 0};
  return {std::nullopt, exact};
}

std::optional<std::string> findFileForReading(const std::string &name) {
  return lookUpFileForReading(name).path;
}

std::string systemReason(int error) { return std::strerror(error); }

} // namespace mbus

namespace mbus {

namespace {

// The length of the UTF-8 sequence at s[i] and its code point, or 0 when the
// bytes there are no UTF-8 (overlong forms and surrogates included).
size_t utf8At(std::string_view s, size_t i, char32_t &cp) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = b(i);
  size_t n;
  char32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    n = 2;
    min = 0x80;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3;
    min = 0x800;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4;
    min = 0x10000;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size())
    return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80)
      return 0;
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// cat -v of a 7-bit character.
void appendCaretForm(std::string &out, unsigned c) {
  if (c < 0x20) {
    out += '^';
    out += static_cast<char>(c + 0x40);
  } else if (c == 0x7F) {
    out += "^?";
  } else {
    out += static_cast<char>(c);
  }
}

} // namespace

std::string visibleFileName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const size_t n = utf8At(name, i, cp);
    if (n == 0) {
      out += "M-";
      appendCaretForm(out, static_cast<uint8_t>(name[i]) & 0x7F);
      ++i;
      continue;
    }
    if (cp < 0x80) {
      appendCaretForm(out, static_cast<unsigned>(cp));
    } else if (cp < 0xA0) {
      out += "M-";
      appendCaretForm(out, static_cast<unsigned>(cp) & 0x7F);
    } else {
      out.append(name.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string utf8FileName(std::string_view name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const size_t n = utf8At(name, i, cp);
    if (n == 0) {
      const auto b = static_cast<uint8_t>(name[i]);
      out += "\\x";
      out += kDigits[b >> 4];
      out += kDigits[b & 0x0F];
      ++i;
      continue;
    }
    out.append(name.substr(i, n));
    i += n;
  }
  return out;
}

} // namespace mbus

namespace mbus {

std::optional<std::string> readFileBounded(const std::string &name, size_t limit) {
  const bool stdinput = name == "-";
  const int fd = stdinput ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string text;
  char buf[1 << 16];
  int error = 0;
  while (text.size() <= limit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      error = errno;
    if (n <= 0)
      break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (!stdinput)
    ::close(fd);
  if (error == 0 && text.size() > limit)
    error = EFBIG;
  if (error != 0) {
    errno = error;
    return std::nullopt;
  }
  return text;
}

} // namespace mbus
