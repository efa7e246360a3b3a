// File names: how they are found for reading and how they are shown.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/files.h"

namespace {

namespace fs = std::filesystem;

TEST(FileLookup, ExactNameFirstThenEachComponentWithoutCase) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("mbus_files_" + std::to_string(getpid()));
  // SUB and sub must be two separate folders, so the test needs a file system that tells upper
  // from lower case.
  fs::create_directories(dir / "SUB" / "Deep");
  fs::create_directories(dir / "sub");
  for (const char *f : {"SUB/Deep/MY.SND", "sub/my.snd", "SUB/only.dat", "Test.Dat", "TEST.DAT"})
    std::ofstream(dir / f) << f;
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  struct Case {
    std::string name;
    std::string found; // "": not found
    // An errno value, compared only when nothing is found. "sub" names a folder exactly and gives
    // EISDIR; "sub/deep" would match one only without regard to case and gives ENOENT.
    int error;
  } cases[] = {
      {"sub/my.snd", "sub/my.snd", 0},           // exact, though SUB/ exists too
      {"sub/deep/my.snd", "SUB/Deep/MY.SND", 0}, // no exact sub/deep: matched per component
      {"test.dat", "TEST.DAT", 0},               // the alphabetically first of two matches
      {"Test.Dat", "Test.Dat", 0},
      {"./sub/../SUB/Deep/my.snd", "./sub/../SUB/Deep/MY.SND", 0},
      {(dir / "sub/deep/MY.snd").string(), (dir / "SUB/Deep/MY.SND").string(), 0},
      {"sub/only.dat", "SUB/only.dat", 0}, // sub/ exists but has no only.dat
      {"sub/deep", "", ENOENT},            // a directory is no file to read
      {"missing.snd", "", ENOENT},
      {"sub", "", EISDIR},
      {"TEST.DAT/", "", ENOTDIR},
      {"", "", ENOENT},
  };
  for (const Case &c : cases) {
    const mbus::FileLookup f = mbus::lookUpFileForReading(c.name);
    if (!c.found.empty()) {
      ASSERT_TRUE(f.path) << c.name;
      EXPECT_EQ(*f.path, c.found) << c.name;
    } else {
      EXPECT_FALSE(f.path) << c.name;
      EXPECT_EQ(f.error, c.error) << c.name;
    }
  }
  // The relative names needed the folder as working directory; the process goes back before the
  // folder is deleted.
  fs::current_path(before);
  fs::remove_all(dir);
}

TEST(FileNames, ShownWithControlCharactersVisible) {
  struct Case {
    const char *what;
    // The name as given, its form for the terminal, and its form as valid UTF-8. In the terminal
    // form a byte from 80h up that is not passed as UTF-8 becomes M- and the character 80h lower:
    // E9h is 80h + 69h, so M-i. The UTF-8 form keeps control characters and writes only invalid
    // bytes as \x and two digits.
    std::string name, shown, utf8;
  } cases[] = {
      {"plain", "sub/meter 1.hex", "sub/meter 1.hex", "sub/meter 1.hex"},
      {"ESC [2J and a bell", "a\x1b[2J\x07.hex", "a^[[2J^G.hex", "a\x1b[2J\x07.hex"},
      {"line end and DEL", "a\nb\x7f", "a^Jb^?", "a\nb\x7f"},
      {"UTF-8 passes", "\xc3\xa9.hex", "\xc3\xa9.hex", "\xc3\xa9.hex"},
      {"a C1 control (U+009B, CSI)",
       "a\xc2\x9b"
       "2J",
       "aM-^[2J",
       "a\xc2\x9b"
       "2J"},
      {"Latin-1 byte that is no UTF-8", "\xe9.hex", "M-i.hex", "\\xE9.hex"},
      {"a cut sequence", "\xe2\x82x", "M-bM-^Bx", "\\xE2\\x82x"},
      {"an overlong slash", "\xc0\xaf", "M-@M-/", "\\xC0\\xAF"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(mbus::visibleFileName(c.name), c.shown) << c.what;
    EXPECT_EQ(mbus::utf8FileName(c.name), c.utf8) << c.what;
  }
}

} // namespace
