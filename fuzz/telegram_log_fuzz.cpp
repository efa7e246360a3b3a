// A telegram log as a customer may send it: any text. The reader, the
// decoded view in text and JSON Lines, and the bus built from it must take
// whatever comes; and the bus built from any log is a bus file the
// simulator's parser accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "common/config.h"
#include "link/telegram_log.h"
#include "logview/log_view.h"
#include "sim/bus_file.h"
#include "sim/log_bus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const mbus::TelegramLog log = mbus::readTelegramLog(text);
  const mbus::Config config;
  size_t written = 0;
  for (mbus::ViewFormat f : {mbus::ViewFormat::text, mbus::ViewFormat::json}) {
    mbus::LogViewOptions options;
    options.format = f;
    mbus::writeLogView(log, options, config, [&](std::string_view s) { written += s.size(); });
  }
  std::string why;
  if (const auto bus = mbus::sim::busFileFromLog(log, mbus::sim::LogBusOptions{}, why)) {
    std::istringstream in(*bus);
    mbus::sim::BusDescription desc;
    if (mbus::sim::parseBusFile(in, "log", desc))
      std::abort(); // a bus from a log that the simulator refuses
  }
  (void)written;
  return 0;
}
