// The readers of the files users write: the structured and the unstructured
// variable files and the bus file of the simulator. Whatever the file holds,
// the readers end, stay inside the telegrams, and every field they accept
// lies inside one long frame.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "commands/ram_editor.h"
#include "netmgmt/var_file.h"
#include "sim/bus_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = "/tmp/mbus-files-fuzz-" + std::to_string(::getpid()) + ".var";
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }

  // An answer with a header and a few records to walk over.
  mbus::Telegram rx;
  for (int i = 1; i <= 261; ++i)
    rx.put(i, static_cast<uint8_t>(i * 7));
  rx.put(20, 0x04);
  rx.put(21, 0x06);
  rx.put(26, 0x02);
  rx.put(27, 0x59);
  rx.length = 261;
  mbus::Telegram tx = rx;
  mbus::VarFileResult vars = mbus::readVarFile(path, rx, tx);
  if (vars.error.empty()) {
    if (vars.fields.size() > 26 || vars.dataLength < 0 || vars.dataLength > 252)
      std::abort();
    for (const auto &f : vars.fields)
      if (f.size < 0 || f.size > 8 ||
          (f.size > 0 && (f.telegramPosition < 1 || f.telegramPosition + f.size - 1 > 261 ||
                          f.answerPosition < 1 || f.answerPosition + f.size - 1 > 261)))
        std::abort();
  }

  mbus::UnstructuredFile ram = mbus::readUnstructuredFile(path);
  if (ram.error.empty()) {
    if (ram.fields.size() > 26 || ram.wildcards.size() > 255)
      std::abort();
    for (const auto &f : ram.fields)
      if (f.size < 0 || f.size > 8 || f.telegramPosition < 8 ||
          f.telegramPosition + f.size - 1 > 7 + 252)
        std::abort();
    for (int w : ram.wildcards)
      if (w < 8 || w > 7 + 252)
        std::abort();
  }

  std::istringstream bus(std::string(reinterpret_cast<const char *>(data), size));
  mbus::sim::BusDescription description;
  (void)mbus::sim::parseBusFile(bus, "fuzz.bus", description);
  return 0;
}
