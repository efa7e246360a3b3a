// Structured variable files: which bytes of a slave's answer the write dialog
// shows and changes, under which names, in which number base, and where each
// value sits in the answer and in the SND_UD telegram that writes it back.
//
// Lines (leading blanks ignored, keywords in any case):
//   IDNR | MAN | GEN | MEDIA          a field over the variable data header
//   <name> <record number> [D|H]      the data of the n-th record of the answer
//   PADR                              appends 01h 7Ah <address>, a field over it
//   *SPECIFIC*                        appends 07h 7Fh; every later line is
//   <name> <size> [D|H]               a field over the next bytes of that block
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "common/telegram.h"

namespace mbus {

struct VarField {
  std::string name;
  int size = 0; // bytes, 0 to 8
  bool decimal = false;
  int column = 1; // place in the field area: 1 or 30
  int row = 1;
  int answerPosition = 0;   // first byte in the answer (rxTelegram)
  int telegramPosition = 0; // first byte in the telegram to send (txTelegram)
};

// Letters A to Z.
inline constexpr int kMaxVarFields = 26;
// User data of one long frame: its length field (at most 255) also counts
// the C-, A- and CI-field.
inline constexpr int kMaxUserData = 252;

struct VarFileResult {
  // 0 when the file was opened, else the system's error number.
  int ioResult = 0;
  // Empty when the file was read in full; else the one line that says why it
  // was refused (file, line number, reason). The fields are then not to be
  // used and nothing is to be sent.
  std::string error;
  std::vector<VarField> fields;
  // Bytes from position 8 of the telegram on that form the user data of the
  // structured write.
  int dataLength = 0;
};

// Reads the file (found by its exact name, then case-insensitively) over the
// answer `rx`, and writes the address record and the block start into `tx`,
// which the caller has filled with a copy of the answer. A file that cannot
// be opened changes nothing.
VarFileResult readVarFile(const std::string &name, const Telegram &rx, Telegram &tx);

// Reads variable files line by line: CR LF or LF, each line cut at 255
// characters, leading blanks dropped, empty lines skipped. number() is the
// line's number in the file, for messages.
class VarFileLines {
public:
  explicit VarFileLines(std::istream &in) : in_(in) {}
  bool next(std::string &line);
  int number() const { return number_; }

private:
  std::istream &in_;
  int number_ = 0;
};

// The words of a line of a variable file: runs of characters between blanks.
std::vector<std::string> splitWords(std::string_view line);

// Data field length by the DIF's low four bits (EN 13757-3 table 4; variable
// length and the selection for readout count as 0).
int dataFieldLength(uint8_t dif);

// --- The bytes of a field, shared with the unstructured editor -------------
// lastIsMost: the field's last byte is its most significant (least
// significant byte first, as CI-fields 72h and 73h announce).

// The size bytes from pos as an unsigned number.
uint64_t fieldNumber(const Telegram &t, int pos, int size, bool lastIsMost);
// Two upper-case hexadecimal digits a byte, the most significant first.
std::string fieldHex(const Telegram &t, int pos, int size, bool lastIsMost);
// Stores bytes given most significant first.
void putFieldBytes(Telegram &t, int pos, const std::vector<uint8_t> &mostFirst, bool lastIsMost);
// A typed number as size bytes, most significant first: each byte is the
// whole part of what remains divided by its power of 256, kept to 8 bits, so
// a number too large for the field wraps in its most significant byte.
std::vector<uint8_t> numberToBytes(uint64_t value, int size);
// Typed hexadecimal digits as size bytes, most significant first: upper
// case, filled with "0" at the front to 2 * size digits.
std::vector<uint8_t> hexToBytes(std::string_view digits, int size);
// Decimal digits as typed into a field (anything else stops the number).
uint64_t parseDigits(std::string_view digits);
// The longest decimal text of a field of size bytes (1 to 8): 3, 5, 8, 10,
// 13, 14, 16, 18.
int decimalWidth(int size);

} // namespace mbus
