#include "common/files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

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
