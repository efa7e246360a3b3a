// The readout of one answer as one JSON object, the same from mbus-decode and
// mbus-read: the answer kind, its frame errors and, for a trustworthy RSP_UD,
// the header fields and the records with the texts the readout shows.
// Texts are code page 437 inside and UTF-8 in the JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/telegram.h"

namespace mbus {

struct JsonAnswer {
  AnswerKind kind = AnswerKind::TimeOut;
  std::vector<std::string_view> frameErrors; // the texts of the frame errors
  bool trustworthy = false;                  // an answer without frame errors
};

// One JSON object on one line, without a line end.
std::string readoutJson(const Telegram &rx, const JsonAnswer &answer, const Config &config);

// A JSON string of a code page 437 text; surrounding blanks are dropped.
std::string jsonText(std::string_view text);

} // namespace mbus
