// The requests a master sends (EN 13757-2 frames, EN 13757-3 CI-fields),
// decoded as the answers are: SND_NKE, REQ_UD2, REQ_UD1, and SND_UD with its
// CI-field, a selection with the secondary address it asks for, a baud-rate
// switch, an application reset, and the records of the user data it writes.
// The records come from the same record walk and line writers as an
// answer's. Texts are code page 437.
#pragma once

#include <optional>
#include <string>

#include "common/config.h"
#include "common/telegram.h"
#include "common/text_output.h"

namespace mbus {

// How a file's bytes hold a request, if they do.
enum class RequestForm : uint8_t {
  none,  // not a request: an answer, or bytes of no frame
  frame, // a frame with a request's C-field: SND_NKE, REQ_UD2, REQ_UD1, SND_UD
  sndUd, // the user-data file's form: C-field, address, CI-field, data
};
RequestForm requestForm(const Telegram &bytes);

// The long frame that a user-data file (C A CI data...) stands for, as the
// master builds it; nullopt for fewer than 3 bytes or more data than a
// frame holds.
std::optional<Telegram> frameOfSndUd(const Telegram &bytes);

// The request's lines: one line naming the request, its address and FCB,
// then what the CI-field and the user data say. The frame's checksum and
// stop byte are not looked at (the caller checks the frame).
void writeRequest(TextOutput &out, const Telegram &tx, const Config &config);

// One line naming the request alone ("REQ_UD2 to 1, FCB 1").
std::string requestSummary(const Telegram &tx);

// The request as one JSON object without a line end: "request", "address",
// "cField", and by kind "fcb", "ciField", "ci", "selection", "baudRate",
// "records" (as in an answer's readout), "data".
std::string requestJson(const Telegram &tx, const Config &config);

} // namespace mbus
