// mbus-decode: reads telegrams written as test files (hexadecimal pairs) and
// prints what the master makes of them: the answer kind, the frame errors,
// and for a trustworthy RSP_UD the decoded readout as the REQ_UD2 screen shows
// it. Texts are code page 437 inside and printed as UTF-8.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/hex.h"
#include "common/telegram.h"
#include "common/text_output.h"
#include "decode/cp437.h"
#include "decode/json_readout.h"
#include "decode/readout.h"
#include "link/frames.h"
#include "link/test_slave.h"

namespace {

enum class Format { text, json };

void usage(std::FILE *to) {
  std::fprintf(to, "usage: mbus-decode [--json] [FILE...]\n"
                   "Reads each FILE (standard input when none or '-') as a telegram written\n"
                   "in hexadecimal pairs, as in the test slave's file, and prints the answer\n"
                   "kind, every frame error and, for a trustworthy RSP_UD, the decoded\n"
                   "readout. --json prints one JSON object per telegram instead.\n"
                   "Exit status: 0 trustworthy answer, 1 not, 2 usage or file error.\n");
}

void printLines(const mbus::StringOutput &out) {
  for (const auto &line : out.lines())
    std::printf("%s\n", mbus::cp437ToUtf8(line).c_str());
}

// Returns 0 for a trustworthy answer, 1 otherwise.
int decodeOne(std::istream &in, const std::string &source, Format format,
              const mbus::Config &config) {
  mbus::Telegram rx;
  for (uint8_t b : mbus::readHexPairs(in))
    if (!rx.append(b))
      break;
  uint8_t frameErrors = 0;
  mbus::AnswerKind kind = mbus::checkAnswer(rx, false, frameErrors);
  bool good =
      kind != mbus::AnswerKind::TimeOut && kind != mbus::AnswerKind::Invalid && frameErrors == 0;
  if (format == Format::json) {
    mbus::JsonAnswer answer{"file", source, kind, {}, good};
    for (int bit = 0; bit < 7; ++bit)
      if (frameErrors & (1u << bit))
        answer.frameErrors.push_back(mbus::frameErrorText(bit));
    std::printf("%s\n", mbus::readoutJson(rx, answer, config).c_str());
    return good ? 0 : 1;
  }
  mbus::StringOutput out;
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
    mbus::RecordWalkHooks none;
    mbus::writeReadout(out, rx, config, none);
  }
  printLines(out);
  return good ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> files;
  Format format = Format::text;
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
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "mbus-decode: unknown option %s\n", argv[i]);
      usage(stderr);
      return 2;
    }
    files.push_back(argv[i]);
  }
  if (files.empty())
    files.push_back("-");
  const mbus::Config config;
  int status = 0;
  for (const auto &name : files) {
    int r;
    if (name == "-") {
      r = decodeOne(std::cin, name, format, config);
    } else {
      std::ifstream in(name);
      if (!in) {
        std::fprintf(stderr, "mbus-decode: %s: %s\n", name.c_str(), std::strerror(errno));
        return 2;
      }
      r = decodeOne(in, name, format, config);
    }
    std::fflush(stdout);
    if (r > status)
      status = r;
  }
  return status;
}
