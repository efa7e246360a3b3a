// The error report and the buffer display: the protocol core's last exchange
// shown in the output window (or any TextOutput).
#pragma once

#include <cstdint>

#include "common/text_output.h"
#include "link/link_state.h"

namespace mbus {

// The UART errors and frame errors of the last answer side by side, then the
// received bytes.
void showErrorReport(const LinkState &state, TextOutput &out);
// The last transmitted and the last received telegram in hexadecimal.
void showBuffers(const LinkState &state, TextOutput &out);
// value as `digits` upper-case hexadecimal digits, most significant first.
void writeHex(TextOutput &out, uint32_t value, int digits);
// The bytes of a telegram, 20 to a row: in the 59-column output window the
// console's own wrapping starts each row; elsewhere an explicit line end
// follows every twentieth byte.
void writeTelegramBytes(const Telegram &t, TextOutput &out);

} // namespace mbus
