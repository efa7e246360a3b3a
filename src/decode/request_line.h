// Telling a master's request from a slave's answer, for a decoder that is
// given a file of either: one line that names the request, so that a user
// who hands the decoder the wrong file learns what it holds.
#pragma once

#include <optional>
#include <string>

#include "common/telegram.h"

namespace mbus {

// One line for bytes that a master sends: a short or long frame whose
// C-field is one of the master's (EN 13757-2: PRM bit set; SND_NKE, SND_UD,
// REQ_UD1, REQ_UD2), or the form of a user-data file (C-field, address,
// CI-field and data without the frame around them). nullopt for anything
// else.
std::optional<std::string> masterRequestLine(const Telegram &t);

} // namespace mbus
