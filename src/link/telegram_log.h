// The telegram log: after every try the request and the answer are appended
// in hexadecimal, with date and time, to the file named by ProtDatei.
#pragma once

#include <array>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/config.h"
#include "common/text_output.h"
#include "link/link_state.h"
#include "link/transactions.h"

namespace mbus {

// Hex byte lines of the log: 26 bytes to a line, a blank after every byte
// that does not end a line, a line end after the last byte (so 0 bytes, or a
// multiple of 26, leave an empty line).
std::string logByteLines(const Telegram &t);

// One entry, lines ended by CR LF as the program's text files are.
std::string formatLogEntry(const Telegram &tx, const Telegram &rx, const DateTime &when);

// "DD.MM.YYYY" and "HH:MM:SS" with the seconds held to an even number.
std::string logDate(const DateTime &when);
std::string logTime(const DateTime &when);

// A line of text as it may go into a file that someone will `cat`: every
// control code (00h-1Fh, 7Fh) becomes its caret form (ESC "^[", BEL "^G",
// DEL "^?"), as cat -v and less show them. A meter's texts reach the log this
// way, so no byte of an answer acts on the terminal that shows the file. All
// other bytes, 80h-FFh included, stay code page 437.
std::string visibleControls(std::string_view line);

// Appends one entry when Protokoll is on. A failure to open or write the log
// ends the program (fatalIoError).
void logTry(const Config &config, const LinkState &state, Clock &clock);

// Appends lines of text (the decoded readout) to the log, each through
// visibleControls and ended by CR LF. Fatal on error.
void appendLinesToLog(const Config &config, std::initializer_list<std::string_view> lines);

// Appends text to the log file in one write: the text is there whole or, when
// the write fails (a full disk), not at all. Fatal on error.
void appendToLog(const Config &config, std::string_view text);

// Reading a log back. The reader takes what the writer above writes: one
// entry per try, "Transmit-Buffer (N Byte):    DD.MM.YYYY HH:MM:SS", the
// request's bytes, "Receive-Buffer (M Byte):", the answer's bytes, an empty
// line. Lines between entries (the decoded readouts of Lay7Prot) are passed
// over. Line ends may be CR LF or LF.
struct LogEntry {
  int line = 0;     // of its "Transmit-Buffer" line, from 1
  std::string date; // "DD.MM.YYYY" as written
  std::string time; // "HH:MM:SS"
  Telegram tx;
  Telegram rx;
};

struct LogProblem {
  int line = 0;
  std::string text;
};

enum class LogFormat : uint8_t {
  log,     // a telegram log (entries may still be damaged: see problems)
  empty,   // nothing but blank lines
  foreign, // text that does not begin with an entry
};

struct TelegramLog {
  LogFormat format = LogFormat::log;
  std::vector<LogEntry> entries;
  // An entry that could not be read (skipped; reading goes on at the next
  // "Transmit-Buffer" line), and an entry torn off by the end of the file.
  std::vector<LogProblem> problems;
};

inline constexpr std::string_view kLogEntryStart = "Transmit-Buffer (";

// Whether a text (or its first bytes) begins as a telegram log does: blank
// lines, then "Transmit-Buffer (".
bool looksLikeTelegramLog(std::string_view head);

TelegramLog readTelegramLog(std::string_view text);

// One try of an exchange, read from the log and checked as the master checked
// it when it made the try.
struct LogTry {
  const LogEntry *entry = nullptr;
  int number = 1; // 1 for the first try of the exchange
  AnswerKind kind = AnswerKind::TimeOut;
  uint8_t frameErrors = 0;
};

// One transaction: a request and its tries. The log keeps no transaction
// marks, so they are found again: a try belongs to the exchange before it
// when it repeats the same request bytes, the try before brought no answer
// that ends the tries (isStopKind without frame errors), and fewer than three
// tries (the most Tries allows) were made.
struct LogExchange {
  std::vector<LogTry> tries;
  std::optional<Request> request; // none: not a frame this master sends
  uint8_t address = 0;            // the request's address field
  const Telegram &tx() const { return tries.front().entry->tx; }
};

// The transaction a request telegram belongs to, from its frame and C-field
// (FCB and FCV aside): a short frame 40h, 5Bh/7Bh, 5Ah/7Ah, a long frame 53h/
// 73h.
std::optional<Request> requestOf(const Telegram &tx);
// The address field of a short or long frame; 0 for anything else.
uint8_t requestAddress(const Telegram &tx);

inline constexpr int kMaxLogTries = 3;

std::vector<LogExchange> groupExchanges(const std::vector<LogEntry> &entries);

// Counts per request address over a set of exchanges.
struct LogAddressSummary {
  int requests = 0; // exchanges
  int tries = 0;
  std::array<int, 10> answers{}; // by AnswerKind
  int frameErrors = 0;           // tries whose answer had frame errors
};
using LogSummary = std::map<uint8_t, LogAddressSummary>;
void addToSummary(LogSummary &summary, const LogExchange &exchange);

} // namespace mbus
