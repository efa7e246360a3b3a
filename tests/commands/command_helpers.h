// Helpers of the command screen tests: answers built as frames, the test
// slave's file, the frames the master put on the line, and screen snapshots
// taken while an entry waits for a key.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/hex.h"
#include "support/app_fixture.h"
#include "ui/screen_dump.h"

namespace mbus::testing {

inline std::string demoBusText() {
  std::ifstream in(MBUS_SOURCE_DIR "/examples/demo.bus");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A long frame 68h L L 68h C A CI data CS 16h; checksumDelta spoils the
// checksum.
inline std::vector<uint8_t> longFrame(uint8_t c, uint8_t a, uint8_t ci,
                                      const std::vector<uint8_t> &data, int checksumDelta = 0) {
  const auto l = static_cast<uint8_t>(data.size() + 3);
  // Room for the whole frame first: growing a 7-byte vector in insert makes
  // GCC 12 at -O2 warn of a copy out of bounds that cannot happen.
  std::vector<uint8_t> f;
  f.reserve(data.size() + 9);
  f = {0x68, l, l, 0x68, c, a, ci};
  f.insert(f.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (size_t i = 4; i < f.size(); ++i)
    sum += f[i];
  f.push_back(static_cast<uint8_t>(sum + static_cast<unsigned>(checksumDelta)));
  f.push_back(0x16);
  return f;
}

// Bytes as "68 03 03 ..." (the test slave's file, expectations).
inline std::string hexText(const std::vector<uint8_t> &bytes) {
  std::string t;
  for (uint8_t b : bytes) {
    if (!t.empty())
      t += ' ';
    t += byteToHex(b);
  }
  return t;
}

// The request frames among the bytes the master sent.
inline std::vector<std::string> sentFrames(const FakeLine &line) {
  const std::vector<uint8_t> sent = line.sentValues();
  std::vector<std::string> frames;
  for (size_t i = 0; i < sent.size();) {
    const size_t n = sent[i] == 0x10   ? 5
                     : sent[i] == 0x68 ? (i + 1 < sent.size() ? sent[i + 1] + 6u : 1u)
                                       : 1u;
    if (sent[i] == 0x10 || sent[i] == 0x68)
      frames.push_back(hexText({sent.begin() + static_cast<long>(i),
                                sent.begin() + static_cast<long>(std::min(sent.size(), i + n))}));
    i += n;
  }
  return frames;
}

// The output window as it stood at each wait for a key that the test
// scripted for later (a wait is told from the next by a changed screen).
struct KeyWaitSnapshots {
  explicit KeyWaitSnapshots(AppFixture &app) {
    app.headless.ui.idleHook = [this, &app] {
      auto rows = app.outputRows();
      if (shots.empty() || shots.back() != rows)
        shots.push_back(std::move(rows));
      app.clock.advanceTo(app.clock.nowMicros() + 100'000);
    };
  }
  std::vector<std::vector<std::string>> shots;
};

} // namespace mbus::testing
