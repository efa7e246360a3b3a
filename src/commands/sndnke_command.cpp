#include "commands/sndnke_command.h"

#include "app/layout.h"
#include "link/buffer_display.h"

namespace mbus {

namespace {

// What a slave may rightly do on SND_NKE: acknowledge (E5h or CON_ACK), or
// nothing; an unreadable reply and a break by the user are shown as such.
bool fitsSndNke(AnswerKind kind) {
  switch (kind) {
  case AnswerKind::TimeOut:
  case AnswerKind::Invalid:
  case AnswerKind::E5:
  case AnswerKind::CON_ACK:
  case AnswerKind::UserBreak:
    return true;
  default:
    return false;
  }
}

} // namespace

void sndNkeCommand(Session &s) {
  Console &out = s.console;
  const uint8_t address = askAddress(s);
  out.write(rightAligned(address, 3) + ":SND_NKE                      ");
  const AnswerKind kind = sendNke(s.link, address);
  out.write(answerText(s.state, kind));
  if (!fitsSndNke(kind))
    out.write(" : Wrong Answer");
  out.lineEnd();
  if (s.state.frameErrors != 0)
    showErrorReport(s.state, out);
}

} // namespace mbus
