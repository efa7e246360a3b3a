// Golden readouts: every data/NAME.hex decoded by mbus-decode must print
// exactly data/NAME.txt (and with --json, data/NAME.json where it exists).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell_command.h"
#include "support/telegrams.h"

namespace {

namespace fs = std::filesystem;

// Both paths come from macros set by the build, so the tests do not depend on the folder they are
// started in.
const fs::path kData = fs::path(MBUS_SOURCE_DIR) / "tests/decode/data";
const fs::path kProgram = fs::path(MBUS_PROGRAM_DIR) / "mbus-decode";

using RunResult = mbus::testing::ShellResult;
using mbus::testing::runShell;
using mbus::testing::shellQuote;

// The arguments go to the shell as they are, which lets callers pass several files or a
// redirection; in return they must quote each path themselves.
RunResult run(const std::string &args) {
  return runShell(shellQuote(kProgram.string()) + " " + args);
}

// Binary mode keeps line ends unchanged for exact comparison. A file that cannot be opened reads
// as an empty string, so a test that needs the file must check that it exists.
std::string slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every .hex file in the folder becomes a test case without a change here, but it needs a .txt of
// the same name. Sorting gives a fixed order, as a directory iterator promises none.
std::vector<std::string> goldenNames() {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(kData))
    if (e.path().extension() == ".hex")
      names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Golden : public testing::TestWithParam<std::string> {};

TEST_P(Golden, PrintsTheExpectedReadout) {
  ASSERT_TRUE(fs::exists(kProgram)) << kProgram;
  const fs::path hex = kData / (GetParam() + ".hex");
  const fs::path txt = kData / (GetParam() + ".txt");
  ASSERT_TRUE(fs::exists(txt)) << "no " << txt;
  RunResult r = run("'" + hex.string() + "'");
  EXPECT_EQ(r.out, slurp(txt));
  const fs::path json = kData / (GetParam() + ".json");
  if (fs::exists(json)) {
    // Run inside the data folder: the JSON names the file as given.
    const std::string cmd = "cd '" + kData.string() + "' && '" + kProgram.string() + "' --json '" +
                            GetParam() + ".hex'";
    EXPECT_EQ(runShell(cmd).out, slurp(json));
  }
}

// The file's stem becomes the name of the test. GoogleTest accepts only letters, digits and
// underscores there, so a data file called a-b.hex would not do.
INSTANTIATE_TEST_SUITE_P(Data, Golden, testing::ValuesIn(goldenNames()),
                         [](const testing::TestParamInfo<std::string> &p) { return p.param; });

struct RunWithErrors {
  std::string out, err;
  // Stays -1 until a command has run, which none of the exit statuses expected below equals.
  int status = -1;
};

RunWithErrors runWithErrors(const std::string &args) {
  // Tests run in parallel processes: each its own file.
  const fs::path errFile =
      fs::temp_directory_path() / ("mbus_decode_stderr_" + std::to_string(getpid()) + ".txt");
  // The shell sends standard error to a file, so that it can be compared apart from standard
  // output. The redirection comes last, after any the caller has put into the arguments.
  RunResult r = run(args + " 2>'" + errFile.string() + "'");
  // The file has to be read here, before it is removed.
  RunWithErrors e{r.out, slurp(errFile), r.status};
  fs::remove(errFile);
  return e;
}

// The process id in the name separates parallel test processes, but a second call with the same
// name in one process overwrites the first file. The caller removes the file.
fs::path writeTemp(const std::string &name, const std::string &text) {
  const fs::path p = fs::temp_directory_path() / (std::to_string(getpid()) + "_" + name);
  // The unnamed stream is closed at the end of this statement, so the file is complete when the
  // path is returned.
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

std::string quoted(const fs::path &p) { return shellQuote(p.string()); }

// Pins down three things together: the exit status, the text on each stream, and the "==> name
// <==" head lines, which appear only when several files are given. The worst file decides the
// status: good, missing, good gives 2, while good and a wrong checksum gives 1.
TEST(MbusDecode, DecodesEveryReadableFileAndReportsTheOthers) {
  const fs::path good = kData / "header_only.hex";
  const fs::path missing = kData / "missing.hex";
  const fs::path empty = writeTemp("mbus_decode_empty.hex", "");
  const std::string goodText = slurp(kData / "header_only.txt");
  // An answer with a wrong checksum is still printed as a readout; only the exit status tells it
  // from a good one.
  const std::string badSum = slurp(kData / "frame_wrong_checksum.txt");
  struct Case {
    std::string what, args;
    int status;
    std::string out, err;
  } cases[] = {
      {"good", quoted(good), 0, goodText, ""},
      {"missing", quoted(missing), 2, "",
       "mbus-decode: " + missing.string() + ": No such file or directory\n"},
      {"directory", quoted(kData), 2, "", "mbus-decode: " + kData.string() + ": Is a directory\n"},
      {"empty: no answer", quoted(empty), 1, "TimeOut\n", ""},
      {"wrong checksum", quoted(kData / "frame_wrong_checksum.hex"), 1, badSum, ""},
      {"two good around a missing one", quoted(good) + " " + quoted(missing) + " " + quoted(good),
       2,
       "==> " + good.string() + " <==\n" + goodText + "\n==> " + missing.string() + " <==\n\n==> " +
           good.string() + " <==\n" + goodText,
       "mbus-decode: " + missing.string() + ": No such file or directory\n"},
      {"good and a bad answer", quoted(good) + " " + quoted(kData / "frame_wrong_checksum.hex"), 1,
       "==> " + good.string() + " <==\n" + goodText + "\n==> " +
           (kData / "frame_wrong_checksum.hex").string() + " <==\n" + badSum,
       ""},
      {"unknown option", "--frobnicate", 2, "", ""},
  };
  for (const Case &c : cases) {
    RunWithErrors r = runWithErrors(c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    // The wording of the message for an unknown option is left open; status and empty output are
    // still checked.
    if (c.what != "unknown option") {
      EXPECT_EQ(r.err, c.err) << c.what;
    }
  }
  fs::remove(empty);
}

TEST(MbusDecode, InputAsPeopleHaveIt) {
  // header_only.hex: upper case with blanks. Lower case, no blanks, pairs
  // across line ends, CR LF and tabs all read the same.
  const std::string expected = slurp(kData / "header_only.txt");
  const std::string upper = "68 0F 0F 68 08 05 72 78 56 34 12 2D 2C 01 04 2A 00 00 00 1B 16";
  std::string lower;
  for (char c : upper)
    if (c != ' ')
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // The second text is cut after 9 digits, in the middle of the fifth byte, so a pair must be
  // joined across the line end. The third is cut after 20 digits, between two bytes, and starts
  // with a comment line.
  const std::string variants[] = {
      lower,
      lower.substr(0, 9) + "\n" + lower.substr(9) + "\n",
      "* a comment\r\n\t" + lower.substr(0, 20) + "\r\n" + lower.substr(20) + "\r\n",
  };
  for (const std::string &v : variants) {
    const fs::path p = writeTemp("mbus_decode_lower.hex", v);
    RunWithErrors r = runWithErrors(quoted(p));
    fs::remove(p);
    EXPECT_EQ(r.status, 0) << v;
    EXPECT_EQ(r.out, expected) << v;
  }
}

TEST(MbusDecode, RefusesWhatIsNoTelegramAtOnce) {
  // A long frame has at most 255 bytes of user data and 6 around them, 261 in all, so 262 is the
  // first size refused. At three characters a byte the file has 786 characters, far below the
  // 16384 limit, so the byte limit is the one reported.
  std::string hex262;
  for (int i = 0; i < 262; ++i)
    hex262 += "E5 ";
  const fs::path big = writeTemp("mbus_decode_262.hex", hex262);
  // 20000 digits exceed the limit on the file's size, and that message is expected although 10000
  // bytes would be too many for a telegram as well.
  const fs::path huge = writeTemp("mbus_decode_huge.hex", std::string(20000, '0'));
  const fs::path odd = writeTemp("mbus_decode_odd.hex", "E5 1");
  const fs::path junk = writeTemp("mbus_decode_junk.hex", "68 0g 16");
  struct Case {
    fs::path file;
    std::string err;
  } cases[] = {
      {big, big.string() + ": more than 261 bytes; a telegram is at most 261 bytes"},
      {huge,
       huge.string() +
           ": more than 16384 bytes; a telegram file holds one telegram of at most 261 bytes"},
      {"/dev/zero", "/dev/zero: more than 16384 bytes; a telegram file holds one telegram of at "
                    "most 261 bytes"},
      {"/dev/urandom", "/dev/urandom: "}, // not hexadecimal, or too long: refused either way
      {odd, odd.string() + ": an odd number of hexadecimal digits"},
      {junk, junk.string() + ": line 1: not a hexadecimal digit: 'g'"},
  };
  // The two devices never come to an end, so reading must stop at the size limit or at a bad
  // digit; otherwise this loop would hang.
  for (const Case &c : cases) {
    RunWithErrors r = runWithErrors(quoted(c.file));
    EXPECT_EQ(r.status, 2) << c.file;
    EXPECT_EQ(r.out, "") << c.file;
    // Searching backwards from position 0 matches only at the start, so this compares a prefix.
    // That is needed for /dev/urandom, whose message depends on the bytes read.
    EXPECT_EQ(r.err.rfind("mbus-decode: " + c.err, 0), 0u) << r.err;
  }
  for (const fs::path &p : {big, huge, odd, junk})
    fs::remove(p);
}

TEST(MbusDecode, ExitsNonZeroUnlessACleanWholeRspUd) {
  struct Case {
    const char *name;
    int status;
  } cases[] = {
      {"header_only", 0},
      {"meter_heat", 0},
      {"fixed_bcd", 0},
      {"frame_wrong_checksum", 1},
      {"stale_positions", 1},         // L = 1: no header at all
      {"header_beyond_user_data", 1}, // CI 70h error answer
      {"end_at_checksum", 0},
  };
  // Only the status is compared here. It tells a clean answer (0) from one that was read but has
  // something wrong with it (1).
  for (const Case &c : cases)
    EXPECT_EQ(run(quoted(kData / (std::string(c.name) + ".hex"))).status, c.status) << c.name;
  // A whole frame followed by more bytes is not whole.
  const fs::path extra =
      writeTemp("mbus_decode_extra.hex", slurp(kData / "header_only.hex") + "\n16\n");
  EXPECT_EQ(run(quoted(extra)).status, 1);
  fs::remove(extra);
  // An overrun walk is not clean.
  EXPECT_EQ(run(quoted(kData / "overrun.hex")).status, 1);
}

TEST(MbusDecode, JsonOfEveryTelegramMatchesTheSchema) {
  // python3-jsonschema checks each line against the documented schema.
  std::string files;
  for (const auto &name : goldenNames())
    files += " '" + (kData / (name + ".hex")).string() + "'";
  const fs::path schema = fs::path(MBUS_SOURCE_DIR) / "docs/readout.schema.json";
  const fs::path check = fs::path(MBUS_SOURCE_DIR) / "tests/support/validate_json.py";
  // The status of a pipeline is that of its last command, here the checker, so golden files for
  // which mbus-decode exits with 1 do not fail the test. The checker's error output is joined to
  // r.out to show up in the failure message.
  RunResult r = runShell("'" + kProgram.string() + "' --json" + files + " | python3 '" +
                         check.string() + "' '" + schema.string() + "' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(MbusDecode, NoControlByteReachesTheTerminal) {
  // An ASCII value made of control codes and ESC sequences prints as CP437
  // glyphs only.
  const fs::path tmp = fs::temp_directory_path() / "mbus_decode_ctrl.hex";
  {
    // DIF 0Dh VIF FDh 0Ch LVAR 07h: 1Bh '[' '2' 'J' 0Ah 0Dh 00h
    const int body[] = {0x08, 0x05, 0x72, 0x78, 0x56, 0x34, 0x12, 0x2D, 0x2C,
                        0x01, 0x04, 0x2A, 0x00, 0x00, 0x00, 0x0D, 0xFD, 0x0C,
                        0x07, 0x1B, 0x5B, 0x32, 0x4A, 0x0A, 0x0D, 0x00};
    // The stream lives only in this inner block: leaving it flushes and closes the file before
    // mbus-decode reads it.
    std::ofstream f(tmp);
    const int len = sizeof body / sizeof body[0];
    // The checksum is the sum of the body bytes modulo 256. Here the 26 bytes (L = 1Ah, written
    // twice) add up to 1089, which leaves 41h.
    int sum = 0;
    // Just large enough for a blank, two digits and the closing NUL; values above FFh would not
    // fit.
    char b[4];
    f << "68";
    std::snprintf(b, sizeof b, " %02X", len);
    f << b << b << " 68";
    for (int v : body) {
      std::snprintf(b, sizeof b, " %02X", v);
      f << b;
      sum += v;
    }
    std::snprintf(b, sizeof b, " %02X", sum & 0xFF);
    f << b << " 16\n";
  }
  RunResult r = run("'" + tmp.string() + "'");
  fs::remove(tmp);
  // The cast matters where char is signed: the UTF-8 bytes of the glyphs are 80h and above and
  // would otherwise compare as negative.
  for (char c : r.out)
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  // ESC [ 2 J as "\u2190[2J", LF and CR as their glyphs on the record's own
  // line, the NUL as a blank, read last to first.
  EXPECT_NE(r.out.find("\n     model or version =  \xE2\x99\xAA\xE2\x97\x99J2[\xE2\x86\x90\n"),
            std::string::npos)
      << r.out;
}

// Writes a telegram in the form mbus-decode reads. Telegram positions count from 1, so the loop
// runs up to and including length.
std::string hexText(const mbus::Telegram &t) {
  std::string s;
  char b[4];
  for (int i = 1; i <= t.length; ++i) {
    std::snprintf(b, sizeof b, "%02X ", t.at(i));
    s += b;
  }
  return s + "\n";
}

TEST(MbusDecode, EveryExampleFileSaysWhatItHolds) {
  // The answers decode cleanly, the SND_UD file is named as a master's
  // request, and the other files (settings, variable files, bus
  // descriptions) are refused as no telegram.
  const fs::path examples = fs::path(MBUS_SOURCE_DIR) / "examples";
  // Counts how often TEST.DAT was met. Without the check after the loop, a folder lacking that
  // file would pass.
  int answers = 0;
  for (const auto &e : fs::directory_iterator(examples)) {
    const std::string name = e.path().filename().string();
    RunWithErrors r = runWithErrors(quoted(e.path()));
    if (name == "TEST.DAT") {
      ++answers;
      EXPECT_EQ(r.status, 0) << name << ": " << r.err;
      EXPECT_EQ(r.out.rfind("RSP_UD         State: 00h\nID: 12345678  Man: KAM", 0), 0u) << r.out;
      EXPECT_EQ(r.err, "");
    } else if (name == "TEST.SND") {
      EXPECT_EQ(r.status, 0); // a well-formed request
      EXPECT_EQ(r.out.rfind("Request, user data (C-field, address, CI-field, data)\n", 0), 0u)
          << r.out;
    } else {
      EXPECT_EQ(r.status, 2) << name;
      EXPECT_EQ(r.out, "") << name;
      // The comparison stops after "line ", because the line number and the offending character
      // differ from file to file.
      EXPECT_EQ(r.err.rfind("mbus-decode: " + e.path().string() + ": line ", 0), 0u) << r.err;
    }
  }
  EXPECT_EQ(answers, 1);
}

TEST(MbusDecode, ExitStatusAgreesWithTheJsonErrors) {
  // A record not understood (VIF 6Fh is reserved) and a walk stopped at a
  // reserved LVAR: exit 1, and the JSON says why; a clean answer: 0 and no
  // errors.
  struct Case {
    // Each case runs once as text and once with --json, and both must exit with the same status.
    // For a clean answer the JSON must end with an empty errors list; for the others the list must
    // hold an entry of type "record".
    const char *what;
    std::vector<uint8_t> records;
    int status;
    const char *error; // in the JSON's errors, or "" for none
  } cases[] = {
      {"clean", {0x04, 0x13, 0xA0, 0x86, 0x01, 0x00}, 0, ""},
      {"reserved VIF", {0x01, 0x6F, 0x05}, 1, "\"type\":\"record\""},
      {"reserved LVAR", {0x0D, 0x13, 0xFB, 0x01, 0x02}, 1, "\"type\":\"record\""},
  };
  for (const Case &c : cases) {
    const fs::path p =
        writeTemp("mbus_decode_status.hex", hexText(mbus::testing::variableAnswer(c.records)));
    EXPECT_EQ(run(quoted(p)).status, c.status) << c.what;
    const RunResult j = run("--json " + quoted(p));
    EXPECT_EQ(j.status, c.status) << c.what;
    if (*c.error)
      EXPECT_NE(j.out.find(c.error), std::string::npos) << c.what << ": " << j.out;
    else
      EXPECT_NE(j.out.find("\"errors\":[]}"), std::string::npos) << c.what << ": " << j.out;
    fs::remove(p);
  }
}

TEST(MbusDecode, FileNamesReachNoTerminalAsControls) {
  const fs::path dir =
      fs::temp_directory_path() / ("mbus_decode_names_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Three kinds of name: one with an ESC sequence, one in valid UTF-8, and one with a Latin-1 byte
  // that is no UTF-8. The last is used only in the JSON run.
  const std::string escName = "a\x1b[2J.hex", accentName = "\xc3\xa9.hex", latin1 = "\xe9.hex";
  for (const std::string &n : {escName, accentName, latin1})
    std::ofstream(dir / n) << slurp(kData / "header_only.hex");
  const std::string header = slurp(kData / "header_only.txt");
  // Working inside the folder lets the names be given without a path, so the expected output holds
  // nothing that changes from run to run.
  const std::string cd = "cd " + quoted(dir) + " && ";
  const std::string prog = shellQuote(kProgram.string());

  // Text: the head lines and the messages show ESC as ^[, UTF-8 as it is.
  RunResult r = runShell(cd + prog + " " + shellQuote(escName) + " " + shellQuote(accentName) +
                         " " + shellQuote("\x1b]0;x") + " 2>&1");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "==> a^[[2J.hex <==\n" + header + "\n==> \xc3\xa9.hex <==\n" + header +
                       "\n==> ^[]0;x <==\nmbus-decode: ^[]0;x: No such file or directory\n");

  // JSON: the file system's bytes as UTF-8, never through code page 437.
  r = runShell(cd + prog + " --json " + shellQuote(escName) + " " + shellQuote(accentName) + " " +
               shellQuote(latin1));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("{\"file\":\"a\\u001b[2J.hex\","), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"file\":\"\xc3\xa9.hex\","), std::string::npos) << r.out;
  // After C++ unescaping this looks for two backslashes before xE9. JSON reads them as one, so the
  // name arrives as the text \xE9.hex.
  EXPECT_NE(r.out.find("{\"file\":\"\\\\xE9.hex\","), std::string::npos) << r.out;
  for (char c : r.out)
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  fs::remove_all(dir);
}

// Output that cannot be written must not pass for success, although the telegram itself is good.
// Every write to /dev/full fails with "No space left on device", in text and in JSON mode.
TEST(MbusDecode, AWriteErrorOnStandardOutputIsExitTwo) {
  const std::string good = quoted(kData / "meter_heat.hex");
  for (const char *how : {"", "--json "}) {
    RunWithErrors r = runWithErrors(std::string(how) + good + " >/dev/full");
    EXPECT_EQ(r.status, 2) << how;
    EXPECT_EQ(r.err, "mbus-decode: standard output: No space left on device\n") << how;
  }
  // A pipe closed by its reader: the exit status of mbus-decode itself, not
  // of the reader.
  const fs::path errFile = writeTemp("mbus_decode_pipe_err.txt", "");
  // 200 readouts make the output long enough for writing to go on after the reader has gone.
  std::string many;
  for (int i = 0; i < 200; ++i)
    many += " " + good;
  // true exits without reading, which breaks the pipe. The status of mbus-decode is echoed to
  // descriptor 3, a copy of the outer standard output, and so gets past the pipe; the pipeline
  // itself would report the 0 of true. A process killed by SIGPIPE would show as 141, so the
  // expected 2 means that the failed write was noticed and reported.
  RunResult r =
      runShell("sh -c " + shellQuote("{ { " + shellQuote(kProgram.string()) + many + " 2>" +
                                     quoted(errFile) + "; echo $? >&3; } | true; } 3>&1"));
  EXPECT_EQ(r.out, "2\n");
  EXPECT_EQ(slurp(errFile), "mbus-decode: standard output: Broken pipe\n");
  fs::remove(errFile);
}

} // namespace
