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

#include <string>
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

// Data field length by the DIF's low four bits (EN 13757-3 table 4; variable
// length and the selection for readout count as 0).
int dataFieldLength(uint8_t dif);

} // namespace mbus
