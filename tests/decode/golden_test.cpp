// Golden readouts: every data/NAME.hex decoded by mbus-decode must print
// exactly data/NAME.txt (and with --json, data/NAME.json where it exists).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(MBUS_SOURCE_DIR) / "tests/decode/data";
const fs::path kProgram = fs::path(MBUS_PROGRAM_DIR) / "mbus-decode";

struct RunResult {
  std::string out;
  int status = -1;
};

RunResult runCommand(const std::string &cmd) {
  RunResult r;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

RunResult run(const std::string &args) { return runCommand("'" + kProgram.string() + "' " + args); }

std::string slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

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
    EXPECT_EQ(runCommand(cmd).out, slurp(json));
  }
}

INSTANTIATE_TEST_SUITE_P(Data, Golden, testing::ValuesIn(goldenNames()),
                         [](const testing::TestParamInfo<std::string> &p) { return p.param; });

TEST(MbusDecode, JsonOfEveryTelegramMatchesTheSchema) {
  // python3-jsonschema checks each line against the documented schema.
  std::string files;
  for (const auto &name : goldenNames())
    files += " '" + (kData / (name + ".hex")).string() + "'";
  const fs::path schema = fs::path(MBUS_SOURCE_DIR) / "docs/readout.schema.json";
  const fs::path check = fs::path(MBUS_SOURCE_DIR) / "tests/support/validate_json.py";
  RunResult r = runCommand("'" + kProgram.string() + "' --json" + files + " | python3 '" +
                           check.string() + "' '" + schema.string() + "' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(MbusDecode, SeveralFilesInOrderAndTheWorstStatus) {
  const std::string a = (kData / "header_only.hex").string();
  const std::string b = (kData / "frame_wrong_checksum.hex").string();
  RunResult r = run("'" + a + "' '" + b + "' '" + a + "'");
  const std::string ta = slurp(kData / "header_only.txt");
  EXPECT_EQ(r.out, ta + slurp(kData / "frame_wrong_checksum.txt") + ta);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(run("'" + a + "'").status, 0);
  EXPECT_EQ(run("'" + (kData / "missing.hex").string() + "' 2>/dev/null").status, 2);
}

TEST(MbusDecode, NoControlByteReachesTheTerminal) {
  // An ASCII value made of control codes and ESC sequences prints as CP437
  // glyphs only.
  const fs::path tmp = fs::temp_directory_path() / "mbus_decode_ctrl.hex";
  {
    // DIF 0Dh VIF FDh 0Ch LVAR 05h: 1Bh '[' '2' 'J' 07h
    const int body[] = {0x08, 0x05, 0x72, 0x78, 0x56, 0x34, 0x12, 0x2D, 0x2C, 0x01, 0x04, 0x2A,
                        0x00, 0x00, 0x00, 0x0D, 0xFD, 0x0C, 0x05, 0x1B, 0x5B, 0x32, 0x4A, 0x00};
    std::ofstream f(tmp);
    const int len = sizeof body / sizeof body[0];
    int sum = 0;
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
  for (char c : r.out)
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  // ESC [ 2 J as "\u2190[2J", the NUL as a blank, read last to first.
  EXPECT_NE(r.out.find("model or version =  J2[\xE2\x86\x90"), std::string::npos) << r.out;
}

} // namespace
