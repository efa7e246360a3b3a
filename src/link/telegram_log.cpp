#include "link/telegram_log.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "common/fatal.h"
#include "common/hex.h"

namespace mbus {

namespace {
constexpr const char *kEol = "\r\n";

std::string twoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}
} // namespace

std::string logByteLines(const Telegram &t) {
  std::string s;
  for (int i = 1; i <= t.length; ++i) {
    s += byteToHex(t.at(i));
    s += i % 26 == 0 ? kEol : " ";
  }
  s += kEol;
  return s;
}

std::string logDate(const DateTime &when) {
  std::string year = std::to_string(when.year);
  while (year.size() < 4)
    year = "0" + year;
  return twoDigits(when.day) + "." + twoDigits(when.month) + "." + year;
}

std::string logTime(const DateTime &when) {
  return twoDigits(when.hour) + ":" + twoDigits(when.minute) + ":" +
         twoDigits(when.second - when.second % 2);
}

std::string formatLogEntry(const Telegram &tx, const Telegram &rx, const DateTime &when) {
  std::string s = "Transmit-Buffer (" + std::to_string(tx.length) + " Byte):    " + logDate(when) +
                  " " + logTime(when) + kEol;
  s += logByteLines(tx);
  s += "Receive-Buffer (" + std::to_string(rx.length) + " Byte):" + kEol;
  s += logByteLines(rx);
  s += kEol;
  return s;
}

std::string visibleControls(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char ch : line) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x20 || b == 0x7F) {
      out += '^';
      out += static_cast<char>(b ^ 0x40); // 1Bh -> '[', 07h -> 'G', 7Fh -> '?'
    } else {
      out += ch;
    }
  }
  return out;
}

void appendToLog(const Config &config, std::string_view text) {
  const std::string &name = config.ProtDatei;
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    ioError("cannot open log file " + name, errno);
    return;
  }
  // One write for the whole entry. Only a short write (a full disk, a signal)
  // leads to a second; a write that fails takes back what the entry left, so
  // the log never ends in half an entry.
  size_t done = 0;
  int error = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
  }
  if (error != 0 && done > 0) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(done))
      (void)::ftruncate(fd, end - static_cast<off_t>(done));
  }
  if (::close(fd) != 0 && error == 0)
    error = errno;
  if (error != 0)
    ioError("cannot write log file " + name, error);
}

void appendLinesToLog(const Config &config, std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += visibleControls(line);
    text += kEol;
  }
  appendToLog(config, text);
}

void logTry(const Config &config, const LinkState &state, Clock &clock) {
  if (!config.Protokoll)
    return;
  appendToLog(config, formatLogEntry(state.txTelegram, state.rxTelegram, clock.localDateTime()));
}

} // namespace mbus
