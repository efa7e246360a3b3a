// mbus-decode: reads telegrams written in hexadecimal and prints what the
// master makes of them: the answer kind, the frame errors, and for a
// trustworthy RSP_UD the decoded readout as the REQ_UD2 screen shows it.
// Texts are code page 437 inside and printed as UTF-8.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/cp437.h"
#include "common/hex.h"
#include "common/telegram.h"
#include "common/text_output.h"
#include "decode/header_fields.h"
#include "decode/json_readout.h"
#include "decode/readout.h"
#include "decode/request.h"
#include "link/frames.h"
#include "logview/log_view.h"

namespace {

enum class Format { text, json };

// Exit statuses; with several files the highest one met.
constexpr int kClean = 0;      // every answer a clean, whole RSP_UD
constexpr int kNotClean = 1;   // some answer was not
constexpr int kFileError = 2;  // some file could not be read or was refused
constexpr int kUsageError = 2; // bad arguments

// A telegram is at most 261 bytes; its file, with blanks, line ends and
// comment lines, is bounded well above what that takes in hexadecimal.
constexpr size_t kMaxFileBytes = 16384;

void usage(std::FILE *to) {
  std::fprintf(to,
               "usage: mbus-decode [--json] [FILE...]\n"
               "       mbus-decode [--json] --log [--address N,...] [--kind KIND]... "
               "[--no-summary] LOG...\n"
               "Reads each FILE (standard input when none or '-') as one telegram written\n"
               "in hexadecimal digits of either case, with or without blanks and line\n"
               "ends; a line starting with '*' is a comment. A telegram is at most 261\n"
               "bytes and its file at most %zu bytes. Prints the answer kind, every frame\n"
               "error and, for a trustworthy RSP_UD, the decoded readout, with a line\n"
               "'==> FILE <==' before each when several files are given. --json prints\n"
               "one JSON object per telegram instead.\n"
               "Exit status: 0 every answer a clean, whole RSP_UD; 1 some answer not (an\n"
               "error frame, a short or overlong frame, fields missing, a record walk\n"
               "that overran); 2 some file could not be read or was refused (each is\n"
               "reported and the others are still decoded) or a usage error.\n"
               "A master's request in a file (a short or long frame with a master's\n"
               "C-field, or a user-data file such as TEST.SND: C-field, address,\n"
               "CI-field, data) is decoded as a request: its kind, address, FCB,\n"
               "CI-field, a selection's secondary address and the records it writes;\n"
               "exit status 0 when its frame is well formed.\n"
               "\n"
               "A telegram log (MBUS.LOG; --log, or a file that begins with\n"
               "'Transmit-Buffer (') is decoded exchange by exchange: the request, and\n"
               "each try with its line in the log, its time and its answer, then a\n"
               "summary per address (requests, tries, frame errors, answers by kind).\n"
               "--json prints one JSON object per exchange and the summary as a last\n"
               "object. --address picks the exchanges whose request went to one of the\n"
               "addresses; --kind those with a try answered so: errors (Invalid or frame\n"
               "errors), TimeOut, E5, RSP_UD, ... (any case). --no-summary leaves the\n"
               "summary out. Exit status: 0 every entry read; 1 an entry was damaged or\n"
               "torn off (reported, the others decoded); 2 the log could not be read, is\n"
               "empty or is not a telegram log.\n",
               kMaxFileBytes);
}

void printLines(const mbus::StringOutput &out) {
  for (const auto &line : out.lines())
    std::printf("%s\n", mbus::cp437ToUtf8(line).c_str());
}

// A file's text, read up to kMaxFileBytes; nullopt (reported) when it cannot
// be read or holds more.
std::optional<std::string> readBounded(const std::string &name) {
  const bool stdinput = name == "-";
  const int fd = stdinput ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
  const char *shown = stdinput ? "standard input" : name.c_str();
  if (fd < 0) {
    std::fprintf(stderr, "mbus-decode: %s: %s\n", shown, std::strerror(errno));
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  int error = 0;
  while (text.size() <= kMaxFileBytes) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      error = errno;
    if (n <= 0)
      break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (!stdinput)
    close(fd);
  if (error != 0) {
    std::fprintf(stderr, "mbus-decode: %s: %s\n", shown, std::strerror(error));
    return std::nullopt;
  }
  if (text.size() > kMaxFileBytes) {
    std::fprintf(stderr,
                 "mbus-decode: %s: more than %zu bytes; a telegram file holds one telegram of "
                 "at most 261 bytes\n",
                 shown, kMaxFileBytes);
    return std::nullopt;
  }
  return text;
}

// The telegram of a file's text: hexadecimal digits of either case, pairs
// running on across blanks and line ends; a line whose first character
// other than blanks is '*' is a comment. nullopt (reported) for any other
// character, an odd digit count, or more than 261 bytes.
std::optional<mbus::Telegram> parseTelegram(const std::string &name, std::string_view text) {
  const char *shown = name == "-" ? "standard input" : name.c_str();
  mbus::Telegram rx;
  int line = 1;
  int high = -1; // the first digit of a pair
  bool lineStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      lineStart = true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r')
      continue;
    if (c == '*' && lineStart) {
      while (i + 1 < text.size() && text[i + 1] != '\n')
        ++i;
      continue;
    }
    lineStart = false;
    const int v = mbus::hexDigitValue(c);
    if (v < 0) {
      std::fprintf(stderr, "mbus-decode: %s: line %d: not a hexadecimal digit: '%s'\n", shown, line,
                   mbus::cp437ToUtf8(std::string_view(&c, 1)).c_str());
      return std::nullopt;
    }
    if (high < 0) {
      high = v;
      continue;
    }
    if (!rx.append(static_cast<uint8_t>(high << 4 | v))) {
      std::fprintf(
          stderr, "mbus-decode: %s: more than 261 bytes; a telegram is at most 261 bytes\n", shown);
      return std::nullopt;
    }
    high = -1;
  }
  if (high >= 0) {
    std::fprintf(stderr, "mbus-decode: %s: an odd number of hexadecimal digits\n", shown);
    return std::nullopt;
  }
  return rx;
}

// A clean, whole RSP_UD: no frame error, nothing after the stop byte, every
// header field inside the user data, and a record walk that did not overrun.
bool cleanWholeAnswer(const mbus::Telegram &rx, mbus::AnswerKind kind, uint8_t frameErrors,
                      const mbus::Config &config) {
  if (kind != mbus::AnswerKind::RSP_UD || frameErrors != 0 || rx.length != rx.at(2) + 6)
    return false;
  if (mbus::isFixedStructure(rx))
    return mbus::userDataReach(rx, 23);
  if (!mbus::isVariableStructure(rx) || !mbus::userDataReach(rx, 19))
    return false;
  return !mbus::walkRecords(rx, config, [](const mbus::DataRecord &) {}).overrun;
}

// Returns kClean or kNotClean.
int decodeOne(const mbus::Telegram &rx, const std::string &source, Format format,
              const mbus::Config &config) {
  if (mbus::requestForm(rx) != mbus::RequestForm::none) {
    const mbus::RequestFileView v = mbus::viewRequestFile(
        rx, source, format == Format::json ? mbus::ViewFormat::json : mbus::ViewFormat::text,
        config);
    std::fputs(v.output.c_str(), stdout);
    return v.clean ? kClean : kNotClean;
  }
  uint8_t frameErrors = 0;
  mbus::AnswerKind kind = mbus::checkAnswer(rx, false, frameErrors);
  bool good =
      kind != mbus::AnswerKind::TimeOut && kind != mbus::AnswerKind::Invalid && frameErrors == 0;
  const int status = cleanWholeAnswer(rx, kind, frameErrors, config) ? kClean : kNotClean;
  if (format == Format::json) {
    mbus::JsonAnswer answer{"file", source, kind, {}, good};
    for (int bit = 0; bit < 7; ++bit)
      if (frameErrors & (1u << bit))
        answer.frameErrors.push_back(mbus::frameErrorText(bit));
    std::printf("%s\n", mbus::readoutJson(rx, answer, config).c_str());
    return status;
  }
  // Lines for scripts: a meter's control codes are characters here.
  mbus::StringOutput out(mbus::StringOutput::ControlCodes::show);
  out.write(mbus::answerKindName(kind));
  const bool readout = kind == mbus::AnswerKind::RSP_UD && frameErrors == 0;
  if (readout)
    mbus::writeStateText(out, rx);
  out.lineEnd();
  for (int bit = 0; bit < 7; ++bit)
    if (frameErrors & (1u << bit)) {
      out.write(mbus::frameErrorText(bit));
      out.lineEnd();
    }
  if (readout) {
    mbus::ReadoutHooks none;
    mbus::writeReadout(out, rx, config, none);
  }
  printLines(out);
  return status;
}

// "1,5,253" into the set; false for anything but addresses 0 to 255.
bool parseAddresses(const char *text, std::set<uint8_t> &out) {
  std::string_view rest(text);
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    if (item.empty() || item.size() > 3 ||
        item.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    const int n = std::stoi(std::string(item));
    if (n > 255)
      return false;
    out.insert(static_cast<uint8_t>(n));
    if (comma == std::string_view::npos)
      return true;
    rest.remove_prefix(comma + 1);
  }
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> files;
  Format format = Format::text;
  bool logMode = false;
  mbus::LogViewOptions logOptions;
  auto optionValue = [&](int &i) -> const char * {
    if (i + 1 >= argc) {
      std::fprintf(stderr, "mbus-decode: %s needs a value\n", argv[i]);
      return nullptr;
    }
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      usage(stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("mbus-decode %s\n", MBUS_VERSION);
      return 0;
    }
    if (!std::strcmp(argv[i], "--json")) {
      format = Format::json;
      continue;
    }
    if (!std::strcmp(argv[i], "--log")) {
      logMode = true;
      continue;
    }
    if (!std::strcmp(argv[i], "--no-summary")) {
      logOptions.summary = false;
      continue;
    }
    if (!std::strcmp(argv[i], "--address")) {
      const char *v = optionValue(i);
      if (!v || !parseAddresses(v, logOptions.addresses)) {
        if (v)
          std::fprintf(stderr, "mbus-decode: --address: addresses 0 to 255, separated by commas\n");
        return kUsageError;
      }
      continue;
    }
    if (!std::strcmp(argv[i], "--kind")) {
      const char *v = optionValue(i);
      const auto filter = v ? mbus::parseAnswerFilter(v) : std::nullopt;
      if (!filter) {
        if (v)
          std::fprintf(stderr, "mbus-decode: --kind: one of %s\n",
                       std::string(mbus::kAnswerFilterNames).c_str());
        return kUsageError;
      }
      logOptions.answers.push_back(*filter);
      continue;
    }
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "mbus-decode: unknown option %s\n", argv[i]);
      usage(stderr);
      return kUsageError;
    }
    files.push_back(argv[i]);
  }
  if (files.empty())
    files.push_back("-");
  const mbus::Config config;
  int status = kClean;
  const bool headLines = files.size() > 1 && format == Format::text;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string &name = files[i];
    if (headLines)
      std::printf("%s==> %s <==\n", i ? "\n" : "", name == "-" ? "standard input" : name.c_str());
    std::fflush(stdout);
    int r = kFileError;
    if (logMode || mbus::fileLooksLikeTelegramLog(name)) {
      logOptions.format = format == Format::json ? mbus::ViewFormat::json : mbus::ViewFormat::text;
      r = mbus::decodeLogFile(name, logOptions, config, stdout, stderr);
    } else if (auto text = readBounded(name))
      if (auto rx = parseTelegram(name, *text))
        r = decodeOne(*rx, name, format, config);
    std::fflush(stdout);
    if (r > status)
      status = r;
  }
  return status;
}
