#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/text_output.h"
#include "shell/settings.h"

namespace mbus {
namespace {

TEST(SettingLine, Syntax) {
  struct Case {
    const char *line;
    bool parses;
    const char *key;
    const char *value;
  } cases[] = {
      {"baudrate = 9600", true, "BAUDRATE", "9600"},
      {"BAUDRATE=9600", true, "BAUDRATE", "9600"},
      {"Baud rate=9600", true, "BAUDRATE", "9600"},
      {"Baudrate =9600 * fast", true, "BAUDRATE", "9600"},
      {"=9600", false, "", ""},
      {"Baudrate=", false, "", ""},
      {"Baudrate=    ", false, "", ""},
      {"[section]", false, "", ""},
      {"TestDatei = my file.dat   * comment", true, "TESTDATEI", "my file.dat"},
      {"TestDatei = \"a*b.dat\" trailing", true, "TESTDATEI", "a*b.dat"},
      {"TestDatei = \"unclosed value", true, "TESTDATEI", "unclosed value"},
      {"TestDatei = \"", false, "", ""},
      {"TestDatei = \"\"x\"", true, "TESTDATEI", "\"x"},
      {"CurrencyUnit=* EUR", true, "CURRENCYUNIT", "* EUR"},
      {"*COMNr=2", true, "*COMNR", "2"},
      {"Tab\tKey=1", true, "TAB\tKEY", "1"},
      {"AVeryLongKeyNameIndeed=1", true, "AVERYLONGKEYNAME", "1"},
  };
  for (const auto &c : cases) {
    auto parsed = parseSettingLine(c.line);
    ASSERT_EQ(parsed.has_value(), c.parses) << c.line;
    if (parsed) {
      EXPECT_EQ(parsed->key, c.key) << c.line;
      EXPECT_EQ(parsed->value, c.value) << c.line;
    }
  }
  // Only the first 72 characters of a line count; values keep 60.
  std::string longLine = "K=" + std::string(70, 'v') + "tail";
  EXPECT_EQ(parseSettingLine(longLine)->value, std::string(60, 'v'));
}

// Values that name files, devices or ports are never cut: a cut one would
// name another file. Up to PATH_MAX - 1 characters they count whole, quoted
// or not and with a comment after them; a longer one is refused.
TEST(SettingLine, PathValuesKeepTheirLengthOrAreRefused) {
  const std::string path70 = "/tmp/" + std::string(61, 'd') + "/LOG";
  ASSERT_EQ(path70.size(), 70u);
  const std::string longest(PATH_MAX - 1, 'p');
  struct Case {
    std::string line;
    std::string value;
  } cases[] = {
      {"ProtDatei=" + path70, path70},
      {"com1 = " + path70 + "   * the adapter", path70},
      {"TestDatei=\"" + path70 + "\"", path70},
      {"VarDateiUnstruct=" + path70, path70},
      {"FILE=" + path70, path70},
      {"COM2=" + longest, longest},
  };
  for (const auto &c : cases) {
    std::string refusal;
    auto parsed = parseSettingLine(c.line, &refusal);
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(parsed->value, c.value) << c.line;
    EXPECT_EQ(refusal, "");
  }
  std::string refusal;
  EXPECT_FALSE(parseSettingLine("ProtDatei=" + longest + "x", &refusal));
  EXPECT_EQ(refusal, "PROTDATEI: value too long (" + std::to_string(PATH_MAX) +
                         " characters, at most " + std::to_string(PATH_MAX - 1) + "), not used");
  // Other keys keep the old limits.
  EXPECT_EQ(parseSettingLine("CurrencyUnit=" + path70)->value, path70.substr(0, 59));
}

TEST(SettingsStore, GettersAndCapacity) {
  SettingsStore store;
  for (const char *line : {"COMNr=257", "PAdr=$2", "Neg=-1", "Big=4294967296", "Bad=12a",
                           "Lay7Prot=ja", "Flag=off", "Word=$12345"})
    store.append(*parseSettingLine(line));
  uint8_t b = 9;
  uint16_t w = 9;
  bool absent = false;
  store.getByte("comnr", b, absent);
  EXPECT_EQ(b, 1);
  store.getByte("PADR", b, absent);
  EXPECT_EQ(b, 2);
  store.getByte("Neg", b, absent);
  EXPECT_EQ(b, 255);
  b = 9;
  store.getByte("Big", b, absent);
  EXPECT_EQ(b, 9);
  store.getByte("Bad", b, absent);
  EXPECT_EQ(b, 9);
  EXPECT_FALSE(absent);
  store.getWord("Word", w, absent);
  EXPECT_EQ(w, 0x2345);
  store.getByte("Missing", b, absent);
  EXPECT_TRUE(absent);
  EXPECT_EQ(b, 9);
  bool flag = false;
  store.getFlag("Lay7Prot", flag, absent);
  EXPECT_TRUE(flag);
  store.getFlag("Flag", flag, absent);
  EXPECT_TRUE(flag); // "off" starts with no known letter

  SettingsStore full;
  for (int i = 0; i < 40; ++i)
    full.append({"K" + std::to_string(i), "1"});
  EXPECT_EQ(full.count(), 32u);
  EXPECT_EQ(full.find("K32"), nullptr);
}

class ConfigFiles : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("mbus-cfg-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    for (const char *f : {"TEST.DAT", "KAVORINT.VAR", "ZORBE.VAR", "TEST.SND"})
      std::ofstream(f) << "\n";
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  // Runs readConfig over an MBUS.INI of the given lines (and command-line
  // arguments); returns the messages.
  std::vector<std::string> run(const std::vector<std::string> &ini,
                               const std::vector<std::string> &args = {}, bool portOpens = true,
                               SettingsUse use = SettingsUse::console) {
    {
      std::ofstream f("MBUS.INI");
      for (const auto &l : ini)
        f << l << "\r\n";
    }
    StringOutput out;
    readCommandLineSettings(args, store_, out);
    readConfig(
        store_, config_, out,
        [&](int, std::string &reason) {
          if (!portOpens)
            reason = "/dev/ttyS1: Permission denied";
          return portOpens;
        },
        "MBUS.INI", use);
    return out.lines();
  }
  std::filesystem::path dir_, old_;
  SettingsStore store_;
  Config config_;
};

using Lines = std::vector<std::string>;

TEST_F(ConfigFiles, ChecksAndMessages) {
  EXPECT_EQ(run({"COMNr=0"}), Lines{"COM0 invalid. Now using COM1."});
  EXPECT_EQ(config_.COMNr, 1);
  EXPECT_EQ(run({"COMNr=5"}), Lines{"COM5 invalid. Now using COM1."});
  EXPECT_EQ(run({"COMNr=$2"}), Lines{});
  EXPECT_EQ(config_.COMNr, 2);
  EXPECT_EQ(run({"COMNr=258"}), Lines{"COMNr=258 taken as 2 (modulo 256)."});
  EXPECT_EQ(config_.COMNr, 2);
  EXPECT_EQ(run({"COMNr=2"}, {}, false),
            (Lines{"COM2 invalid. Now using COM1.", "/dev/ttyS1: Permission denied"}));
  EXPECT_EQ(config_.COMNr, 1);
  EXPECT_EQ(run({"COMNr=4", "COM4Int=16"}),
            (Lines{"Interrupt no. 16 invalid.", "Now using COM1 and interrupt no. 4."}));
  EXPECT_EQ(config_.COMNr, 1);
  EXPECT_EQ(run({"Tries=2", "Tries=1"}), Lines{});
  EXPECT_EQ(config_.Tries, 1);
  EXPECT_EQ(run({"Tries=4"}), Lines{"Number of Tries invalid. Using 3 Tries."});
  EXPECT_EQ(run({"Baudrate=1000"}), Lines{"Invalid Baudrate. Using 2400 Bd."});
  EXPECT_EQ(run({"Baudrate=38700"}), Lines{"Invalid Baudrate. Using 2400 Bd."});
  EXPECT_EQ(run({"Baudrate=900"}), Lines{});
  EXPECT_EQ(config_.Baudrate, 900);
  EXPECT_EQ(run({"TestAdr=253"}), Lines{"TestAdr invalid. Using 252."});
  EXPECT_EQ(run({"VarDateiStruct=nothere.var"}), Lines{"Error: Can't open file nothere.var !"});
  EXPECT_EQ(config_.VarDateiStruct, "KAVORINT.VAR");
  std::filesystem::remove("TEST.SND");
  EXPECT_EQ(run({}), Lines{"Error: Can't open file TEST.SND !"});
  // A reader for scripts has no RAM Write dialogs: their files are neither
  // checked nor mentioned; every other check stays.
  EXPECT_EQ(run({"VarDateiStruct=nothere.var", "Tries=4"}, {}, true, SettingsUse::script),
            Lines{"Number of Tries invalid. Using 3 Tries."});
  std::filesystem::remove("MBUS.INI");
  StringOutput out;
  SettingsStore empty;
  Config c;
  readConfig(empty, c, out, [](int, std::string &) { return true; });
  EXPECT_EQ(out.lines().front(),
            "Error: Can't open file MBUS.INI ! Using default values for parameters.");
}

TEST_F(ConfigFiles, OwnSettingsCheckTheNumberAsWrittenAndWrappedOnesAreSaid) {
  // LineLatency is checked as written: neither -1 nor 70000 may pass as the
  // 16-bit value it would wrap to (65535, 4464), and 66036 not as 500.
  struct Case {
    const char *line;
    Lines messages;
    uint16_t latency;
  } latency[] = {
      {"LineLatency=16", {}, 16},
      {"LineLatency=1000", {}, 1000},
      {"LineLatency=$10", {}, 16},
      {"LineLatency=-1", {"LineLatency -1 invalid (0 to 1000 ms). Using 0."}, 0},
      {"LineLatency=70000", {"LineLatency 70000 invalid (0 to 1000 ms). Using 0."}, 0},
      {"LineLatency=66036", {"LineLatency 66036 invalid (0 to 1000 ms). Using 0."}, 0},
      {"LineLatency=1001", {"LineLatency 1001 invalid (0 to 1000 ms). Using 0."}, 0},
      {"LineLatency=fast", {}, 0},
  };
  for (const auto &c : latency) {
    config_ = Config();
    EXPECT_EQ(run({c.line}), c.messages) << c.line;
    EXPECT_EQ(config_.LineLatency, c.latency) << c.line;
  }
  // The settings of the settings record keep their rules; a number they
  // take modulo 256 or 65536 is said with the value used, once. One that
  // then fails its check gives only the check's message.
  config_ = Config();
  EXPECT_EQ(
      run({"ModemDelay=-1", "Tries=257", "Dig7=300"}),
      (Lines{"Tries=257 taken as 1 (modulo 256).", "ModemDelay=-1 taken as 65535 (modulo 65536).",
             "Dig7=300 taken as 44 (modulo 256)."}));
  EXPECT_EQ(config_.ModemDelay, 65535);
  EXPECT_EQ(config_.Dig[7], 44);
  config_ = Config();
  EXPECT_EQ(run({"Tries=-1", "ModemDelay=70000", "PAdr=$FF"}),
            (Lines{"Number of Tries invalid. Using 3 Tries.",
                   "ModemDelay=70000 taken as 4464 (modulo 65536)."}));
  EXPECT_EQ(config_.PAdr, 255);
  // On the command line as in MBUS.INI.
  config_ = Config();
  EXPECT_EQ(run({}, {"LineLatency=-1"}), Lines{"LineLatency -1 invalid (0 to 1000 ms). Using 0."});
}

TEST_F(ConfigFiles, ValuesAndRanges) {
  run({"SearchBaud=300, 2400,,9600,1000", "SearchBegin=200", "SearchEnd=100", "Lay7Prot=ja",
       "Dig5=7", "TestDatei=missing.dat", "COM1=/dev/ttyUSB0", "CurrencyUnit=\" EUR\""});
  std::array<bool, 9> rates{};
  rates[1] = rates[4] = rates[6] = true;
  EXPECT_EQ(config_.searchRates, rates);
  EXPECT_EQ(config_.SearchBegin, 200);
  EXPECT_EQ(config_.SearchEnd, 250);
  EXPECT_TRUE(config_.Lay7Prot);
  EXPECT_EQ(config_.Dig[5], 7);
  EXPECT_EQ(config_.TestDatei, "TEST.DAT");
  EXPECT_EQ(config_.comDevice[1], "/dev/ttyUSB0");
  EXPECT_EQ(config_.CurrencyUnit, " EUR");
  Config fresh;
  config_ = fresh;
  store_.clear();
  run({"SearchBaud=38400", "Lay7Prot=off"});
  std::array<bool, 9> only8{};
  only8[8] = true;
  EXPECT_EQ(config_.searchRates, only8);
  EXPECT_FALSE(config_.Lay7Prot);
}

TEST_F(ConfigFiles, CommandLineAgainstIni) {
  // The console: MBUS.INI wins, and each key it changed is one line, written
  // and returned for the end of the program. A key given twice on the command
  // line is what its first entry said.
  std::ofstream("MBUS.INI") << "Tries=1\r\nPAdr=7\r\nBaudrate=9600\r\n";
  StringOutput out;
  readCommandLineSettings({"tries=2", "PAdr=7", "ProtDatei=Log/Mixed.Case", "TRIES=3"}, store_,
                          out);
  const auto overridden = readConfig(store_, config_, out, [](int, std::string &) { return true; });
  EXPECT_EQ(overridden, Lines{"MBUS.INI overrides command line TRIES=2 with 1"});
  EXPECT_EQ(out.lines(), overridden);
  EXPECT_EQ(config_.Tries, 1);
  EXPECT_EQ(config_.PAdr, 7); // the same value in both: nothing to say
  EXPECT_EQ(config_.Baudrate, 9600);
  EXPECT_EQ(config_.ProtDatei, "Log/Mixed.Case"); // only on the command line

  // A program for scripts: what the user typed wins, the rest comes from
  // MBUS.INI.
  store_.clear();
  config_ = Config{};
  EXPECT_EQ(run({"Tries=1", "Baudrate=9600", "ProtDatei=ini.log"},
                {"tries=2", "ProtDatei=Log/Mixed.Case"}, true, SettingsUse::script),
            Lines{});
  EXPECT_EQ(config_.Tries, 2);
  EXPECT_EQ(config_.Baudrate, 9600);
  EXPECT_EQ(config_.ProtDatei, "Log/Mixed.Case");
}

// A program for scripts says what it does not use, one line each, and
// nothing of a missing MBUS.INI or of a line put out of use with "*". It
// never probes the port, so it cannot fall back to another one.
TEST_F(ConfigFiles, ScriptsHearOfWhatIsNotUsed) {
  EXPECT_EQ(
      run({"*COMNr=2", "NoSuchKey=3", "Dig250=1", "Dig251=1"},
          {"Buadrate=9600", "Tries=three", "Lay7Prot=off", "COM2=/dev/x", "COMNr=2", "SelMode1=No",
           "comnr=3"},
          false, SettingsUse::script),
      (Lines{"BUADRATE=9600: no such setting, not used", "TRIES=three: not a number, not used",
             "LAY7PROT=off: not yes or no (1/0, Y/N, J/N, T/F), not used",
             "COMNR=3: given again, the first value (2) is used",
             "NOSUCHKEY=3: no such setting, not used", "DIG251=1: no such setting, not used"}));
  EXPECT_EQ(config_.COMNr, 2);
  EXPECT_EQ(config_.Tries, 3);
  EXPECT_FALSE(config_.SelMode1);

  std::filesystem::remove("MBUS.INI");
  store_.clear();
  StringOutput out;
  readCommandLineSettings({"PAdr=7"}, store_, out);
  readConfig(store_, config_, out, nullptr, "MBUS.INI", SettingsUse::script);
  EXPECT_EQ(out.lines(), Lines{});
  EXPECT_EQ(config_.PAdr, 7);
}

// KEY= names a key without a value: one line for that key, never the name of
// a settings file (which a single argument that is no setting would be).
TEST_F(ConfigFiles, KeyWithoutValueIsNoFileName) {
  EXPECT_EQ(keyWithoutValue("com1="), "COM1");
  EXPECT_EQ(keyWithoutValue("COM 1=   "), "COM1");
  EXPECT_EQ(keyWithoutValue("COM1=x"), std::nullopt);
  EXPECT_EQ(keyWithoutValue("=x"), std::nullopt);
  EXPECT_EQ(keyWithoutValue("name.ini"), std::nullopt);
  StringOutput out;
  readCommandLineSettings({"COM1="}, store_, out);
  EXPECT_EQ(out.lines(), Lines{"COM1: no value given, not used"});
  EXPECT_EQ(store_.count(), 0u);
}

TEST_F(ConfigFiles, LongPathsFromEverySourceAndRefusedOnesReported) {
  const std::string log70 = (dir_ / std::string(70 - dir_.string().size() - 1, 'L')).string();
  const std::string dev70 = "/dev/serial/by-path/" + std::string(50, 'u');
  ASSERT_EQ(log70.size(), 70u);
  ASSERT_EQ(dev70.size(), 70u);
  run({"ProtDatei=" + log70}, {"COM1=" + dev70});
  EXPECT_EQ(config_.ProtDatei, log70);
  EXPECT_EQ(config_.comDevice[1], dev70);

  store_.clear();
  config_ = Config{};
  const std::string tooLong(PATH_MAX, 'x');
  const Lines messages = run({"ProtDatei=" + tooLong}, {"COM1=" + tooLong});
  const std::string limits = ": value too long (" + std::to_string(PATH_MAX) +
                             " characters, at most " + std::to_string(PATH_MAX - 1) + "), not used";
  EXPECT_EQ(messages, (Lines{"COM1" + limits, "PROTDATEI" + limits}));
  EXPECT_EQ(config_.ProtDatei, "MBUS.LOG");
  EXPECT_EQ(config_.comDevice[1], "/dev/ttyS0");
}

TEST_F(ConfigFiles, SettingsFileFromCommandLine) {
  std::ofstream("Other.Ini") << "* a comment\r\nPAdr=9\r\nTries=2\r\n";
  run({}, {"Other.Ini"});
  EXPECT_EQ(config_.PAdr, 9);
  EXPECT_EQ(config_.Tries, 2);
  store_.clear();
  run({}, {"FILE=other.ini", "MaxAlarmAdr=3"});
  EXPECT_EQ(config_.PAdr, 9);
  EXPECT_EQ(config_.MaxAlarmAdr, 3);
  store_.clear();
  StringOutput out;
  readCommandLineSettings({"FILE=gone.ini"}, store_, out);
  EXPECT_EQ(out.lines(), Lines{"Datei gone.ini nicht gefunden"});
}

} // namespace
} // namespace mbus
