// Fuzz target for mbus-decode's reader: the hexadecimal text of a telegram
// file, then what the decoder does with the bytes (the request form, the
// answer check, the readout and its JSON), and the file-name forms shown to
// a terminal and put into JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/config.h"
#include "common/files.h"
#include "common/telegram.h"
#include "common/text_output.h"
#include "decode/json_readout.h"
#include "decode/readout.h"
#include "decode/request.h"
#include "decode/telegram_text.h"
#include "link/frames.h"

namespace {

void decodeLikeMbusDecode(const mbus::Telegram &rx) {
  const mbus::Config config;
  (void)mbus::requestForm(rx);
  uint8_t frameErrors = 0;
  const mbus::AnswerKind kind = mbus::checkAnswer(rx, false, frameErrors);
  mbus::StringOutput out(mbus::StringOutput::ControlCodes::show);
  if (kind == mbus::AnswerKind::RSP_UD && frameErrors == 0) {
    mbus::ReadoutHooks none;
    mbus::writeReadout(out, rx, config, none);
  }
  mbus::JsonAnswer answer{"file", "f", kind, {}, frameErrors == 0};
  const std::string json = mbus::readoutJson(rx, answer, config);
  if (json.empty() || json.front() != '{' || json.back() != '}')
    __builtin_trap();
}

std::string hexOf(const mbus::Telegram &t) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (int i = 1; i <= t.length; ++i) {
    s += kDigits[t.at(i) >> 4];
    s += kDigits[t.at(i) & 0x0F];
    s += ' ';
  }
  return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const mbus::TelegramText t = mbus::readTelegramText(text);
  if (t.telegram) {
    if (!t.error.empty() || t.telegram->length > mbus::Telegram::kCapacity)
      __builtin_trap();
    // The bytes read back the same from the plainest form.
    const mbus::TelegramText again = mbus::readTelegramText(hexOf(*t.telegram));
    if (!again.telegram || again.telegram->length != t.telegram->length ||
        again.telegram->bytes != t.telegram->bytes)
      __builtin_trap();
    decodeLikeMbusDecode(*t.telegram);
  } else if (t.error.empty()) {
    __builtin_trap();
  }

  // The same bytes as a file name: nothing below 20h or DEL reaches a
  // terminal, and the JSON form has no raw control character either.
  for (char c : mbus::visibleFileName(text))
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
      __builtin_trap();
  for (char c : mbus::jsonFileName(text))
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
      __builtin_trap();
  return 0;
}
