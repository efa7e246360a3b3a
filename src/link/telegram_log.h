// The telegram log: after every try the request and the answer are appended
// in hexadecimal, with date and time, to the file named by ProtDatei.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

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

} // namespace mbus
