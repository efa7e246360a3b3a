/*
 * Writes each try of a request and its answer as a text entry to the log file, reads such text
 * back into telegrams, and sorts them into exchanges and counts per address. Reading mirrors
 * writing: the byte count in a header tells how many hexadecimal bytes to take from the lines
 * below it, so a change to the layout must be made on both sides. Grouping comes after reading,
 * and its tries point into the vector of entries, which must therefore outlive the exchanges and
 * stay unchanged.
 */
#include "link/telegram_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "common/fatal.h"
#include "common/hex.h"
#include "link/frames.h"

namespace mbus {

namespace {
constexpr const char *kEol = "\r\n";

std::string twoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}
} // namespace

// Puts 26 bytes on a line and closes with one more line end. 27 bytes give a full line and a line
// of one; 26 give a full line and an empty one, and none give just an empty line. readBytes relies
// on that closing line to find the end.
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

// Seconds are rounded down to an even number: 37 is written as 36.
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
  // The empty line sets entries apart; readTelegramLog skips it because it is no header.
  s += kEol;
  return s;
}

// Since LF and CR are also replaced (LF becomes "^J"), text passed in as one line stays one line.
// Bytes from 80h up pass unchanged.
std::string visibleControls(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char ch : line) {
    // Where char is signed, a byte from 80h up would be negative and pass for a control character
    // without this cast.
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
      // A write that returns 0 sets no errno; it is taken as a full disk, since trying again might
      // loop for ever.
      error = n < 0 ? errno : ENOSPC;
      break;
    }
  }
  if (error != 0 && done > 0) {
    // After an appending write the offset stands behind the bytes just written. If 300 bytes of an
    // entry went into a log of 1000, it is 1300, and the file is cut back to 1000. Where seeking
    // is impossible lseek gives -1 and nothing is cut.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(done))
      (void)::ftruncate(fd, end - static_cast<off_t>(done));
  }
  // An error of close is reported only when no write failed before it, so the first cause is kept.
  if (::close(fd) != 0 && error == 0)
    error = errno;
  if (error != 0)
    ioError("cannot write log file " + name, error);
}

// Joins the lines first, so that they reach the file in one appendToLog call and are taken back
// together if it fails.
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
  // The clock is read here, so the entry bears the time of logging, not that of sending.
  appendToLog(config, formatLogEntry(state.txTelegram, state.rxTelegram, clock.localDateTime()));
}

namespace {

// The text as lines without their ends (LF, CR LF), read one at a time.
class LineCursor {
public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  bool atEnd() const { return at_ >= text_.size(); }
  int number() const { return number_; } // of the line last taken
  // Whether the line last taken had its line end: a log cut off inside a
  // line has none.
  bool ended() const { return ended_; }
  // The view returned points into the text, which must outlive it. For "a", CR LF, "b" the first
  // call gives "a" with ended() true, the second "b" with ended() false, after which atEnd()
  // holds.
  std::string_view take() {
    const size_t end = text_.find('\n', at_);
    std::string_view line =
        text_.substr(at_, end == std::string_view::npos ? text_.npos : end - at_);
    at_ = end == std::string_view::npos ? text_.size() : end + 1;
    ended_ = end != std::string_view::npos;
    ++number_;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    return line;
  }
  std::string_view peek() const {
    // Working on a copy leaves position, number() and ended() of this cursor as they were.
    LineCursor copy = *this;
    return copy.take();
  }

private:
  std::string_view text_;
  size_t at_ = 0;
  int number_ = 0;
  bool ended_ = true;
};

bool blank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t')
      return false;
  return true;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "PREFIX" N " Byte):" and what follows; nullopt when the line is not one.
std::optional<int> byteCount(std::string_view line, std::string_view prefix,
                             std::string_view &rest) {
  if (!startsWith(line, prefix))
    return std::nullopt;
  line.remove_prefix(prefix.size());
  int n = 0;
  size_t i = 0;
  // Four digits at most keep n at 9999 or below; a fifth digit then fails the comparison with the
  // tail.
  while (i < line.size() && i < 4 && line[i] >= '0' && line[i] <= '9')
    n = n * 10 + (line[i++] - '0');
  constexpr std::string_view kTail = " Byte):";
  if (i == 0 || line.substr(i, kTail.size()) != kTail)
    return std::nullopt;
  rest = line.substr(i + kTail.size());
  return n;
}

constexpr std::string_view kReceiveStart = "Receive-Buffer (";

// Torn means that the text stops inside the entry, so reading ends there; damaged costs just this
// entry, and reading goes on behind it.
enum class BytesRead : uint8_t { whole, torn, damaged };

// count bytes from the byte lines that follow: two upper-case (or lower-case)
// hexadecimal digits each, separated by blanks; 26 to a full line, and the
// line that the last byte ends (empty when count is a multiple of 26).
BytesRead readBytes(LineCursor &lines, int count, Telegram &t, std::string &why) {
  // The caller must have checked count against Telegram::kCapacity; the test of got before each
  // append then keeps the telegram within it.
  t.length = 0;
  int got = 0;
  for (;;) {
    if (lines.atEnd())
      return BytesRead::torn;
    const std::string_view line = lines.take();
    int onLine = 0;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == ' ') {
        ++i;
        continue;
      }
      const int hi = hexDigitValue(line[i]);
      const int lo = i + 1 < line.size() ? hexDigitValue(line[i + 1]) : -1;
      // Refuses a single digit as well as a group of three or more. On a line without its end this
      // is taken as the cut, not as damage.
      if (hi < 0 || lo < 0 || (i + 2 < line.size() && line[i + 2] != ' ')) {
        if (!lines.ended())
          return BytesRead::torn;
        why = "line " + std::to_string(lines.number()) + " is not a line of hexadecimal bytes";
        return BytesRead::damaged;
      }
      if (got == count) {
        why = "line " + std::to_string(lines.number()) + " holds more bytes than the " +
              std::to_string(count) + " its header counts";
        return BytesRead::damaged;
      }
      t.append(static_cast<uint8_t>(hi << 4 | lo));
      ++got;
      ++onLine;
      i += 2;
    }
    // A full line of 26 bytes is followed by more, or by the empty line that
    // ends a multiple of 26; a shorter line is the last.
    if (onLine == 26)
      continue;
    // A last short line counts as whole even when its line end is missing, as long as all its
    // bytes are there.
    if (got == count)
      return BytesRead::whole;
    if (!lines.ended())
      return BytesRead::torn;
    why = "line " + std::to_string(lines.number()) + " holds fewer bytes than its header counts";
    return BytesRead::damaged;
  }
}

} // namespace

bool looksLikeTelegramLog(std::string_view head) {
  LineCursor lines(head);
  while (!lines.atEnd()) {
    const std::string_view line = lines.take();
    if (blank(line))
      continue;
    // A head cut short of the byte count still counts.
    return startsWith(line, kLogEntryStart) || startsWith(kLogEntryStart, line);
  }
  return false;
}

// After a damaged entry the loop passes over lines until the next transmit header, so one bad
// entry does not cost those behind it.
TelegramLog readTelegramLog(std::string_view text) {
  TelegramLog log;
  LineCursor lines(text);
  bool first = true;
  while (!lines.atEnd()) {
    const std::string_view line = lines.take();
    std::string_view rest;
    const std::optional<int> txCount = byteCount(line, kLogEntryStart, rest);
    if (!txCount) {
      if (first && !blank(line)) {
        log.format = LogFormat::foreign;
        log.problems.push_back({lines.number(), "not a telegram log: line " +
                                                    std::to_string(lines.number()) +
                                                    " does not begin with \"Transmit-Buffer (\""});
        return log;
      }
      continue; // a decoded readout between entries, or blank lines
    }
    // Set even if this entry is then left out: from here on, other text is skipped and no longer
    // makes the log foreign.
    first = false;
    LogEntry e;
    e.line = lines.number();
    // "    DD.MM.YYYY HH:MM:SS"
    size_t p = rest.find_first_not_of(' ');
    if (p != std::string_view::npos) {
      rest.remove_prefix(p);
      const size_t blankAt = rest.find(' ');
      e.date = std::string(rest.substr(0, blankAt));
      if (blankAt != std::string_view::npos)
        e.time = std::string(rest.substr(blankAt + 1));
    }
    auto problem = [&](const std::string &why) {
      log.problems.push_back({e.line, "entry at line " + std::to_string(e.line) + ": " + why});
    };
    auto torn = [&] {
      problem("the log ends inside this entry (torn off, e.g. by a full disk or a "
              "power cut); the entry is left out");
    };
    std::string why;
    if (*txCount > Telegram::kCapacity) {
      problem("a request of " + std::to_string(*txCount) + " bytes, more than a telegram holds");
      continue;
    }
    BytesRead r = readBytes(lines, *txCount, e.tx, why);
    if (r == BytesRead::torn) {
      torn();
      break;
    }
    if (r == BytesRead::damaged) {
      problem(why + "; the entry is left out");
      continue;
    }
    if (lines.atEnd()) {
      torn();
      break;
    }
    // Only peeked at: if the answer is missing and this is already the next transmit header, the
    // main loop must still find it. That is also why the message adds 1 to the line number.
    const std::string_view rxLine = lines.peek();
    const std::optional<int> rxCount = byteCount(rxLine, kReceiveStart, rest);
    if (!rxCount || *rxCount > Telegram::kCapacity) {
      problem("line " + std::to_string(lines.number() + 1) +
              " is not \"Receive-Buffer (N Byte):\"; the entry is left out");
      continue;
    }
    lines.take();
    r = readBytes(lines, *rxCount, e.rx, why);
    if (r == BytesRead::torn) {
      torn();
      break;
    }
    if (r == BytesRead::damaged) {
      problem(why + "; the entry is left out");
      continue;
    }
    log.entries.push_back(std::move(e));
  }
  // Reached with first still true only for a text without lines or with blank ones alone.
  if (first && log.format == LogFormat::log) {
    log.format = LogFormat::empty;
    log.problems.push_back({0, "empty: the log holds no entry"});
  }
  return log;
}

std::optional<Request> requestOf(const Telegram &tx) {
  if (tx.length == 5 && tx.at(1) == 0x10) {
    // Clearing bit 20h makes 7Bh and 5Bh the same request, and likewise 7Ah and 5Ah. SND_NKE is
    // compared unmasked, so 60h is not taken for it.
    const uint8_t c = tx.at(2) & ~0x20; // without the FCB
    if (tx.at(2) == 0x40)
      return Request::SndNke;
    if (c == 0x5B)
      return Request::ReqUd2;
    if (c == 0x5A)
      return Request::ReqUd1;
    return std::nullopt;
  }
  if (tx.length >= 9 && tx.at(1) == 0x68 && (tx.at(5) & ~0x20) == 0x53)
    return Request::SndUd;
  return std::nullopt;
}

// The address follows the C field: third byte in a short frame, sixth in a long one. Other
// requests give 0 and are thus summed up under address 0.
uint8_t requestAddress(const Telegram &tx) {
  if (tx.at(1) == 0x10)
    return tx.at(3);
  if (tx.at(1) == 0x68)
    return tx.at(6);
  return 0;
}

namespace {
bool sameBytes(const Telegram &a, const Telegram &b) {
  return a.length == b.length &&
         std::equal(a.bytes.begin(), a.bytes.begin() + a.length, b.bytes.begin());
}
} // namespace

std::vector<LogExchange> groupExchanges(const std::vector<LogEntry> &entries) {
  std::vector<LogExchange> exchanges;
  for (const LogEntry &e : entries) {
    LogTry t;
    t.entry = &e;
    t.kind = checkAnswer(e.rx, false, t.frameErrors);
    if (!exchanges.empty()) {
      LogExchange &last = exchanges.back();
      const LogTry &before = last.tries.back();
      // A repeat joins the last exchange only while that is unsettled: its request was recognised,
      // and its last answer was not a stopping kind free of frame errors. The bytes must match
      // too, so a request with the FCB toggled (5Bh, then 7Bh) opens a new exchange.
      const bool ended =
          !last.request || (isStopKind(*last.request, before.kind) && before.frameErrors == 0);
      if (!ended && static_cast<int>(last.tries.size()) < kMaxLogTries &&
          sameBytes(last.tx(), e.tx)) {
        // Must come before push_back, which may move the tries and leave before dangling.
        t.number = before.number + 1;
        last.tries.push_back(t);
        continue;
      }
    }
    LogExchange x;
    x.request = requestOf(e.tx);
    x.address = requestAddress(e.tx);
    x.tries.push_back(t);
    exchanges.push_back(std::move(x));
  }
  return exchanges;
}

// An exchange of three tries adds 1 to requests and 3 to tries. frameErrors counts the tries that
// had errors, not the errors themselves.
void addToSummary(LogSummary &summary, const LogExchange &exchange) {
  LogAddressSummary &s = summary[exchange.address];
  ++s.requests;
  for (const LogTry &t : exchange.tries) {
    ++s.tries;
    ++s.answers[static_cast<size_t>(t.kind)];
    if (t.frameErrors != 0)
      ++s.frameErrors;
  }
}

} // namespace mbus
