// The telegram log: after every try the request and the answer are appended
// in hexadecimal, with date and time, to the file named by ProtDatei.
#pragma once

#include <string>

#include "common/clock.h"
#include "common/config.h"
#include "common/text_output.h"
#include "link/link_state.h"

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

// Appends one entry when Protokoll is on. A failure to open or write the log
// ends the program (fatalIoError).
void logTry(const Config &config, const LinkState &state, Clock &clock);

// Appends lines of text to the log file (the decoded readout). Fatal on error.
void appendToLog(const Config &config, const std::string &text);

} // namespace mbus
