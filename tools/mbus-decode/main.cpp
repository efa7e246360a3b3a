// mbus-decode: reads telegrams written in hexadecimal and prints what the
// master makes of them: the answer kind, the frame errors, and for a
// trustworthy RSP_UD the decoded readout as the REQ_UD2 screen shows it.
// Texts are code page 437 inside and printed as UTF-8.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/cp437.h"
#include "common/files.h"
#include "common/telegram.h"
#include "common/text_output.h"
#include "decode/header_fields.h"
#include "decode/json_readout.h"
#include "decode/readout.h"
#include "decode/request.h"
#include "decode/security.h"
#include "decode/telegram_text.h"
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
               "usage: mbus-decode [--json] [--keys KEYFILE] [FILE...]\n"
               "       mbus-decode [--json] [--keys KEYFILE] --log [--address N,...] "
               "[--kind KIND]... [--no-summary] LOG...\n"
               "Reads each FILE (standard input when none or '-') as one telegram written\n"
               "in hexadecimal digits of either case, two to a byte, with or without blanks,\n"
               "line ends, ',', ':' or ';' between bytes and a '0x' in front of a byte; '*'\n"
               "and '#' start a comment to the end of their line. A telegram is at most 261\n"
               "bytes and its file at most %zu bytes. Prints the answer kind, every frame\n"
               "error and, for a trustworthy RSP_UD, the decoded readout, with a line\n"
               "'==> FILE <==' before each when several files are given. --json prints\n"
               "one JSON object per telegram instead. --keys names the key file of\n"
               "encrypted meters: one line per meter, its identification number (8\n"
               "digits) and its AES key (32 hexadecimal digits), '#' starts a comment.\n"
               "Exit status: 0 every answer a clean, whole RSP_UD whose JSON 'errors' is\n"
               "empty; 1 some answer not (an error frame, a short or overlong frame, fields\n"
               "missing, a record walk that overran or stopped, a record not understood);\n"
               "2 some file could not be read or was refused (each is\n"
               "reported and the others are still decoded), standard output could not be\n"
               "written, or a usage error.\n"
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

// Standard output that ends the program with exit 2 when it cannot be
// written (a full disk, a closed pipe): a script must not take a cut
// readout for a whole one.
void checkOutput() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout))
    return;
  const int error = errno;
  std::fprintf(stderr, "mbus-decode: standard output: %s\n", std::strerror(error));
  std::_Exit(kFileError);
}

void printLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  if (std::ferror(stdout))
    checkOutput();
}

void printLines(const mbus::StringOutput &out) {
  for (const auto &line : out.lines())
    printLine(mbus::cp437ToUtf8(line));
}

std::string shownName(const std::string &name) {
  return name == "-" ? "standard input" : mbus::visibleFileName(name);
}

// A file's text, read up to kMaxFileBytes; nullopt (reported) when it cannot
// be read or holds more.
std::optional<std::string> readBounded(const std::string &name) {
  const std::optional<std::string> text = mbus::readFileBounded(name, kMaxFileBytes);
  if (text)
    return text;
  const int error = errno;
  const std::string shown = shownName(name);
  if (error == EFBIG)
    std::fprintf(stderr,
                 "mbus-decode: %s: more than %zu bytes; a telegram file holds one telegram of "
                 "at most 261 bytes\n",
                 shown.c_str(), kMaxFileBytes);
  else
    std::fprintf(stderr, "mbus-decode: %s: %s\n", shown.c_str(), std::strerror(error));
  return std::nullopt;
}

// The telegram of a file's text; nullopt (reported) when it is refused.
std::optional<mbus::Telegram> parseTelegram(const std::string &name, std::string_view text) {
  mbus::TelegramText t = mbus::readTelegramText(text);
  if (!t.telegram)
    std::fprintf(stderr, "mbus-decode: %s: %s\n", shownName(name).c_str(),
                 mbus::visibleFileName(mbus::cp437ToUtf8(t.error)).c_str());
  return t.telegram;
}

// A clean, whole RSP_UD: no frame error, nothing after the stop byte, every
// header field inside the user data, and a record walk that did not overrun.
bool cleanWholeAnswer(const mbus::Telegram &rx, mbus::AnswerKind kind, uint8_t frameErrors,
                      const mbus::Config &config) {
  if (kind != mbus::AnswerKind::RSP_UD || frameErrors != 0 || rx.length != rx.at(2) + 6)
    return false;
  if (mbus::isFixedStructure(rx))
    return mbus::userDataReach(rx, 23);
  if (mbus::isShortHeader(rx) ? !mbus::userDataReach(rx, 11)
                              : !mbus::isVariableStructure(rx) || !mbus::userDataReach(rx, 19))
    return false;
  // Records that stay encrypted (no key, a wrong key) are no clean answer.
  mbus::Telegram plain;
  const mbus::Opened opened = mbus::openTelegram(rx, config.meterKeys.get(), plain);
  if (!opened.readable())
    return false;
  const mbus::RecordWalk walk = mbus::walkRecords(mbus::recordsOf(opened, rx, plain), config,
                                                  [](const mbus::DataRecord &) {});
  return !walk.overrun && !walk.lengthUnknown;
}

// The answer as the JSON readout takes it; its errors are what a script
// must know of, so the exit status follows them too (cleanReadout).
mbus::JsonReadout answerReadout(const mbus::Telegram &rx, mbus::AnswerKind kind,
                                uint8_t frameErrors, const std::string &source) {
  mbus::JsonReadout r{"file", source, {{&rx, kind, {}}}, {}};
  for (int bit = 0; bit < 7; ++bit)
    if (frameErrors & (1u << bit))
      r.telegrams[0].frameErrors.push_back(mbus::frameErrorText(bit));
  return r;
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
  const mbus::JsonReadout json = answerReadout(rx, kind, frameErrors, source);
  const int status =
      cleanWholeAnswer(rx, kind, frameErrors, config) && mbus::cleanReadout(json, config)
          ? kClean
          : kNotClean;
  if (format == Format::json) {
    printLine(mbus::readoutJson(json, config));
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
  std::string keyFile;
  bool logMode = false;
  mbus::LogViewOptions logOptions;
  auto optionValue = [&](int &i) -> const char * {
    if (i + 1 >= argc) {
      std::fprintf(stderr, "mbus-decode: %s needs a value\n",
                   mbus::visibleFileName(argv[i]).c_str());
      return nullptr;
    }
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      usage(stdout);
      checkOutput();
      return 0;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("mbus-decode %s\n", MBUS_VERSION);
      checkOutput();
      return 0;
    }
    if (!std::strcmp(argv[i], "--json")) {
      format = Format::json;
      continue;
    }
    if (!std::strcmp(argv[i], "--keys")) {
      const char *v = optionValue(i);
      if (!v)
        return kUsageError;
      keyFile = v;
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
      std::fprintf(stderr, "mbus-decode: unknown option %s\n",
                   mbus::visibleFileName(argv[i]).c_str());
      usage(stderr);
      return kUsageError;
    }
    files.push_back(argv[i]);
  }
  if (files.empty())
    files.push_back("-");
  // A closed pipe is a write error to report, not a signal to die of.
  std::signal(SIGPIPE, SIG_IGN);
  mbus::Config config;
  if (!keyFile.empty()) {
    config.KeyFile = keyFile;
    const mbus::KeyFileResult keys = mbus::loadMeterKeys(keyFile, config.meterKeys);
    for (const std::string &w : keys.warnings)
      std::fprintf(stderr, "mbus-decode: %s\n", mbus::visibleFileName(w).c_str());
    if (!keys.opened) {
      std::fprintf(stderr, "mbus-decode: %s\n", mbus::visibleFileName(keys.error).c_str());
      return kFileError;
    }
  }
  int status = kClean;
  const bool headLines = files.size() > 1 && format == Format::text;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string &name = files[i];
    if (headLines)
      printLine((i ? "\n==> " : "==> ") + shownName(name) + " <==");
    checkOutput();
    int r = kFileError;
    if (logMode || mbus::fileLooksLikeTelegramLog(name)) {
      logOptions.format = format == Format::json ? mbus::ViewFormat::json : mbus::ViewFormat::text;
      r = mbus::decodeLogFile(name, logOptions, config, stdout, stderr);
    } else if (auto text = readBounded(name))
      if (auto rx = parseTelegram(name, *text))
        r = decodeOne(*rx, name, format, config);
    checkOutput();
    if (r > status)
      status = r;
  }
  return status;
}
