// The settings line syntax, the hexadecimal-pair file syntax (test file and
// SND_UD file) and the key decoder on arbitrary bytes: no crash, no read
// outside a buffer, and the results keep their bounds.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "link/test_slave.h"
#include "shell/settings.h"
#include "ui/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);

  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (auto parsed = mbus::parseSettingLine(line)) {
      // A value that names a file or a device may be as long as a path;
      // others keep 60 characters.
      const size_t limit = mbus::namesAPath(parsed->key) ? PATH_MAX - 1 : 60;
      if (parsed->key.size() > 16 || parsed->value.empty() || parsed->value.size() > limit)
        std::abort();
    }
    (void)mbus::parseSettingNumber(line);
  }

  std::istringstream hex(text);
  auto bytes = mbus::readHexPairs(hex);
  if (bytes.size() > size / 2 + 1)
    std::abort();

  mbus::KeyDecoder keys;
  for (size_t i = 0; i < size; ++i) {
    keys.feed(data[i]);
    if (data[i] == 0xFF)
      keys.timeout();
    while (keys.hasKey())
      (void)keys.popKey();
  }
  keys.timeout();
  while (keys.hasKey())
    (void)keys.popKey();
  return 0;
}
