// The unstructured RAM editor: a slave's memory block, read as the user data
// of its answer after an SND_UD with CI-field B2h, shown as named fields,
// edited and written back with CI-field B2h.
//
// The unstructured variable file: one field a line,
//   <name> <position> <size> <format>   position 1 = first byte after the CI-field,
//                                       format D = decimal, anything else hex
// then a line holding "*WILD", after which each line names user-data bytes
// that are sent as FFh: "aTOb" (a range) or a single byte number.
#pragma once

#include <string>
#include <vector>

#include "app/session.h"

namespace mbus {

struct RamField {
  std::string name;
  int size = 0; // bytes, 0 to 8
  bool decimal = false;
  int column = 1; // 1 or 30
  int row = 1;
  int telegramPosition = 8; // the file's position + 7
};

inline constexpr int kMaxRamFields = 26;
inline constexpr int kMaxWildcards = 255;

struct UnstructuredFile {
  // 0 when the file was opened, else the system's error number.
  int ioResult = 0;
  // Empty when the file was read in full; else the one line that says why it
  // was refused (file, line number, reason): nothing is to be sent.
  std::string error;
  std::vector<RamField> fields;
  std::vector<int> wildcards; // telegram positions (byte number + 7)
};

UnstructuredFile readUnstructuredFile(const std::string &name);

// The "Unstructured" entry of "RAM Write".
void ramEditorCommand(Session &s);

} // namespace mbus
