// The telegram log decoded for a reader: every exchange of MBUS.LOG (the
// request, each try with its time and answer, the answer's readout) as text
// or as JSON Lines, picked by address and answer kind, with a summary per
// address at the end; and a master's request read from a file. The log
// reader is link's, the request and answer decoders are decode's; this
// module only puts them together for mbus-decode.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/telegram.h"
#include "link/telegram_log.h"

namespace mbus {

enum class ViewFormat : uint8_t { text, json };

// Which tries an answer filter picks: one answer kind, or every garbled
// answer (Invalid, or any kind with frame errors).
struct AnswerFilter {
  bool garbled = false;
  AnswerKind kind = AnswerKind::TimeOut;
};
// "errors", or an answer kind's name in any case ("timeout", "RSP_UD",
// "user-break"); nullopt for anything else.
std::optional<AnswerFilter> parseAnswerFilter(std::string_view text);
inline constexpr std::string_view kAnswerFilterNames =
    "errors, TimeOut, Invalid, E5, RSP_UD, CON_NAK, CON_ACK, RSP_NAK, RSP_AD2, RSP_SKE, "
    "User-Break";

struct LogViewOptions {
  ViewFormat format = ViewFormat::text;
  std::set<uint8_t> addresses;       // the requests' addresses shown; empty: all
  std::vector<AnswerFilter> answers; // an exchange with a try of one of them; empty: all
  bool summary = true;
};

// Where the view's output goes, a piece at a time (UTF-8, whole lines).
using ViewSink = std::function<void(std::string_view)>;

struct LogViewCounts {
  int entries = 0;
  int exchanges = 0;
  int shown = 0;
};

// Writes the exchanges of a log read by readTelegramLog and, with
// options.summary, the summary; the log's problems go into the JSON summary
// (the caller reports them as messages).
LogViewCounts writeLogView(const TelegramLog &log, const LogViewOptions &options,
                           const Config &config, const ViewSink &sink);

// A whole log file: reads it (at most kMaxLogFileBytes), writes the view to
// out and each problem as "mbus-decode: FILE: ..." to err. Returns 0 when
// every entry was read, 1 when an entry was damaged or torn off, 2 when the
// file could not be read, is empty or is not a telegram log.
inline constexpr size_t kMaxLogFileBytes = size_t(1) << 30;
int decodeLogFile(const std::string &name, const LogViewOptions &options, const Config &config,
                  std::FILE *out, std::FILE *err);

// Whether the named regular file begins as a telegram log (its first bytes
// only are read); false for standard input ("-"), pipes and devices (give
// --log for them) and for files that cannot be read.
bool fileLooksLikeTelegramLog(const std::string &name);

// A master's request read from a file (requestForm is not none): the
// request's lines, or one JSON object naming the file, with the frame's
// errors. clean: a well-formed frame.
struct RequestFileView {
  std::string output; // UTF-8, whole lines
  bool clean = false;
};
RequestFileView viewRequestFile(const Telegram &bytes, const std::string &source, ViewFormat format,
                                const Config &config);

} // namespace mbus
