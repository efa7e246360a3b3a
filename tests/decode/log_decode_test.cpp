// mbus-decode on telegram logs and request files, as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "link/telegram_log.h"
#include "support/shell_command.h"

namespace mbus {
namespace {

namespace fs = std::filesystem;
using testing::runShell;
using testing::shellQuote;

// The -1 stands until a run has given its status; no case expects it, so an unset one cannot pass.
struct DecodeRun {
  std::string out, err;
  int status = -1;
};

// The arguments go to the shell as they are, so a caller must quote its paths. Standard error is
// sent to a file of its own to keep the two outputs apart; the process id in its name keeps
// parallel test runs from sharing it.
DecodeRun decode(const std::string &args) {
  const fs::path err = fs::temp_directory_path() / ("log_decode_err_" + std::to_string(getpid()));
  const auto r = runShell(shellQuote(std::string(MBUS_PROGRAM_DIR) + "/mbus-decode") + " " + args +
                          " 2>" + shellQuote(err.string()));
  std::ifstream in(err);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function.
  std::string e((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(err);
  return {r.out, e, r.status};
}

// Binary mode keeps the line ends as given. The stream is a temporary that closes at the end of
// its statement, so the text is on disk before the path is returned. The caller removes the file.
fs::path writeTemp(const std::string &name, const std::string &text) {
  const fs::path p = fs::temp_directory_path() / (std::to_string(getpid()) + "_" + name);
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

Telegram bytes(std::initializer_list<uint8_t> b) {
  Telegram t;
  for (uint8_t x : b)
    t.append(x);
  return t;
}

TEST(MbusDecodeLog, LogsAndTheirMessages) {
  const DateTime when{2026, 12, 25, 9, 30, 0};
  const std::string entry =
      formatLogEntry(bytes({0x10, 0x7B, 0x01, 0x7C, 0x16}),
                     bytes({0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x16}), when) +
      formatLogEntry(bytes({0x10, 0x7B, 0x02, 0x7D, 0x16}), Telegram{}, when);
  const fs::path whole = writeTemp("whole.log", entry);
  // Sixty characters of a third entry imitate a log cut off while being written. Both whole
  // exchanges must still be shown, with status 1 instead of the 2 for input that cannot be used.
  const fs::path torn = writeTemp("torn.log", entry + entry.substr(0, 60));
  const fs::path empty = writeTemp("empty.log", "");
  const fs::path foreign = writeTemp("foreign.log", "[2026-12-25] SEND 10 5B 01 5C 16\n");
  struct Case {
    std::string what, args;
    int status;
    // The two empty texts differ: an empty out is found in any output and so checks nothing, while
    // an empty err demands that nothing was written there.
    std::string out, err; // parts of each
  } cases[] = {
      {"found by its content", shellQuote(whole.string()), 0,
       "#1  25.12.2026 09:30:00  line 1\nREQ_UD2 to 1, FCB 1\ntry 1, line 1, 09:30:00: RSP_UD", ""},
      {"the summary", shellQuote(whole.string()), 0,
       "Summary: 2 of 2 exchanges shown; the log holds 2 tries\n"
       "Adr. Requests Tries FrameErr  Answers\n"
       "   1        1     1        0  RSP_UD 1\n"
       "   2        1     1        0  TimeOut 1\n",
       ""},
      {"one address", "--address 2 " + shellQuote(whole.string()), 0,
       "Summary: 1 of 2 exchanges shown", ""},
      {"torn last entry", shellQuote(torn.string()), 1, "Summary: 2 of 2",
       ": entry at line 11: the log ends inside this entry"},
      {"empty", "--log " + shellQuote(empty.string()), 2, "", ": empty: the log holds no entry\n"},
      {"another program's format", "--log " + shellQuote(foreign.string()), 2, "",
       ": not a telegram log: line 1 does not begin with \"Transmit-Buffer (\"\n"},
      {"a kind that does not exist", "--kind sometimes " + shellQuote(whole.string()), 2, "",
       "--kind: one of errors, TimeOut"},
      {"JSON Lines", "--json --kind timeout " + shellQuote(whole.string()), 0,
       "{\"exchange\":2,\"line\":6,\"date\":\"25.12.2026\",\"time\":\"09:30:00\",\"address\":2,"
       "\"request\":{\"request\":\"REQ_UD2\",\"address\":2,\"cField\":\"7B\",\"fcb\":true},"
       "\"tries\":[{\"try\":1,\"line\":6,\"time\":\"09:30:00\",\"answer\":{\"address\":\"2\","
       "\"kind\":\"TimeOut\"",
       ""},
      {"a request file", shellQuote(std::string(MBUS_SOURCE_DIR) + "/examples/TEST.SND"), 0,
       "Request, user data (C-field, address, CI-field, data)\n"
       "SND_UD to 1, FCB 0, CI 51h: data send, least significant byte first\n",
       ""},
  };
  for (const Case &c : cases) {
    const DecodeRun r = decode(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.out;
    if (c.err.empty())
      EXPECT_EQ(r.err, "") << c.what;
    else
      EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\n" << r.err;
  }
  // Reached even after failed rows, since the loop uses only EXPECT.
  for (const fs::path &p : {whole, torn, empty, foreign})
    fs::remove(p);
}

} // namespace
} // namespace mbus
