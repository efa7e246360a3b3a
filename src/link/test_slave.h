// The test slave: the test address is answered from a text file of
// hexadecimal pairs instead of the bus. The same file syntax serves the
// SND_UD file and mbus-decode.
#pragma once

#include <cstdint>
#include <istream>
#include <vector>

#include "common/config.h"
#include "common/text_output.h"
#include "link/link_state.h"

namespace mbus {

// Reads hexadecimal pairs: blanks removed, lines that are then empty or start
// with '*' skipped, a '*' at the start of a pair ends the line, a single
// left-over character ignored, all lines concatenated. Returns every byte of
// the file (callers bound what they store).
std::vector<uint8_t> readHexPairs(std::istream &in);

// One try answered by the test slave: fills rx from Config::TestDatei, clears
// frameErrors and lineErrors; userBreak is always false. A missing file gives
// a message line and the answer E5h.
void answerFromTestFile(const Config &config, LinkState &state, TextOutput &out, bool &userBreak);

} // namespace mbus
