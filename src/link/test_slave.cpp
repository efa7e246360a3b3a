/*
 * Reads hexadecimal text into bytes and puts them in rxTelegram in place of an answer from the
 * line. A file that cannot be opened gives E5h with no errors counted, which isStopKind accepts
 * for each request, so the tries end there.
 */
#include "link/test_slave.h"

#include <fstream>
#include <string>

#include "common/files.h"
#include "common/hex.h"

namespace mbus {

std::vector<uint8_t> readHexPairs(std::istream &in) {
  std::vector<uint8_t> bytes;
  std::string line;
  while (std::getline(in, line)) {
    std::string packed;
    packed.reserve(line.size());
    for (char c : line)
      if (c != ' ')
        packed.push_back(c);
    // A line read from a CR LF file keeps its CR; it is no data.
    if (!packed.empty() && packed.back() == '\r')
      packed.pop_back();
    if (packed.empty() || packed[0] == '*')
      continue;
    // The blanks are gone, so pairs are counted over the packed line: "12 34 5" gives 12h and 34h,
    // and the bound on i + 1 drops the 5.
    for (size_t i = 0; i + 1 < packed.size(); i += 2) {
      if (packed[i] == '*')
        break;
      bytes.push_back(hexPairToByte(std::string_view(packed).substr(i, 2)));
    }
  }
  return bytes;
}

void answerFromTestFile(const Config &config, LinkState &state, TextOutput &out, bool &userBreak) {
  state.frameErrors = 0;
  state.lineErrors = 0;
  state.answerTooLong = false;
  state.bytesDiscarded = 0;
  userBreak = false;
  Telegram &rx = state.rxTelegram;
  auto path = findFileForReading(config.TestDatei);
  std::ifstream in;
  if (path)
    in.open(*path);
  if (!path || !in) {
    out.lineEnd();
    out.write("Kann Datei " + config.TestDatei +
              " nicht \x94"
              "ffnen!");
    out.lineEnd();
    rx.bytes[0] = 0xE5;
    rx.length = 1;
    return;
  }
  auto bytes = readHexPairs(in);
  rx.length = 0;
  // Stops at the first byte that append refuses; the rest of a longer file is ignored.
  for (uint8_t b : bytes)
    if (!rx.append(b))
      break;
}

} // namespace mbus
