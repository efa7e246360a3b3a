// The "SND_NKE" entry: resets the link of one slave (EN 13757-2 SND_NKE) at
// the address typed at the prompt and shows the answer.
#pragma once

#include "app/session.h"

namespace mbus {

void sndNkeCommand(Session &s);

} // namespace mbus
