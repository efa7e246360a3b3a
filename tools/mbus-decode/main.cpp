// mbus-decode: reads telegrams written as test files (hexadecimal pairs) and
// prints what the master makes of them: the answer kind and the frame errors.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/telegram.h"
#include "link/frames.h"
#include "link/test_slave.h"

namespace {

void usage(std::FILE *to) {
  std::fprintf(to, "usage: mbus-decode [FILE...]\n"
                   "Reads each FILE (standard input when none or '-') as a telegram written\n"
                   "in hexadecimal pairs, as in the test slave's file, and prints the answer\n"
                   "kind and every frame error. Exit status: 0 trustworthy answer, 1 not,\n"
                   "2 usage or file error.\n");
}

// Returns 0 for a trustworthy answer, 1 otherwise.
int decodeOne(std::istream &in) {
  mbus::Telegram rx;
  for (uint8_t b : mbus::readHexPairs(in))
    if (!rx.append(b))
      break;
  uint8_t frameErrors = 0;
  mbus::AnswerKind kind = mbus::checkAnswer(rx, false, frameErrors);
  std::printf("%s\n", std::string(mbus::answerKindName(kind)).c_str());
  for (int bit = 0; bit < 7; ++bit)
    if (frameErrors & (1u << bit))
      std::printf("%s\n", std::string(mbus::frameErrorText(bit)).c_str());
  bool good =
      kind != mbus::AnswerKind::TimeOut && kind != mbus::AnswerKind::Invalid && frameErrors == 0;
  return good ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      usage(stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("mbus-decode %s\n", MBUS_VERSION);
      return 0;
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
  int status = 0;
  for (const auto &name : files) {
    int r;
    if (name == "-") {
      r = decodeOne(std::cin);
    } else {
      std::ifstream in(name);
      if (!in) {
        std::fprintf(stderr, "mbus-decode: %s: %s\n", name.c_str(), std::strerror(errno));
        return 2;
      }
      r = decodeOne(in);
    }
    if (r > status)
      status = r;
  }
  return status;
}
