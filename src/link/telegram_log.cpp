#include "link/telegram_log.h"

#include <cerrno>
#include <cstdio>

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

void appendToLog(const Config &config, const std::string &text) {
  // "a" creates the file when it does not exist yet.
  std::FILE *f = std::fopen(config.ProtDatei.c_str(), "ab");
  if (!f)
    fatalIoError("cannot open log file " + config.ProtDatei, errno);
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
    int err = errno;
    std::fclose(f);
    fatalIoError("cannot write log file " + config.ProtDatei, err);
  }
  if (std::fclose(f) != 0)
    fatalIoError("cannot write log file " + config.ProtDatei, errno);
}

void logTry(const Config &config, const LinkState &state, Clock &clock) {
  if (!config.Protokoll)
    return;
  appendToLog(config, formatLogEntry(state.txTelegram, state.rxTelegram, clock.localDateTime()));
}

} // namespace mbus
