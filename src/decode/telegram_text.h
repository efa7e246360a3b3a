// A telegram written down in hexadecimal, as people keep them: test files
// with comments after the data, dumps copied from a log or a protocol
// analyser, byte lists from source code. This is the reader of mbus-decode;
// it is strict where a slip would change the bytes (an odd digit count, a
// character that is no digit) and lenient about everything around them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/telegram.h"

namespace mbus {

// The forms read:
// - hexadecimal digits of either case, two to a byte, pairs running on
//   across blanks, tabs and line ends (CR LF or LF);
// - ',', ':' and ';' between bytes count as blanks;
// - a byte may carry a "0x" or "0X" prefix; the prefix starts at a byte
//   boundary and is followed by digits;
// - '*' and '#' start a comment that runs to the end of the line, wherever
//   they stand.
// At most Telegram::kCapacity bytes.
struct TelegramText {
  std::optional<Telegram> telegram; // nullopt: refused, error says why
  std::string error;                // "line 3: not a hexadecimal digit: 'x'", in code page 437
};
TelegramText readTelegramText(std::string_view text);

} // namespace mbus
