/*
 * Keeps one cleanup and one error handler in function-local statics, built on first use and so
 * ready even for a caller that runs during static initialisation. ioError gives the error to the
 * handler, or to fatalIoError when none is set.
 */
#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace mbus {

namespace {
std::function<void()> &cleanupSlot() {
  static std::function<void()> slot;
  return slot;
}
IoErrorHandler &handlerSlot() {
  static IoErrorHandler slot;
  return slot;
}
} // namespace

void setIoErrorHandler(IoErrorHandler handler) { handlerSlot() = std::move(handler); }

void ioError(std::string_view what, int error) {
  if (handlerSlot()) {
    handlerSlot()(what, error);
    return;
  }
  fatalIoError(what, error);
}

void setFatalCleanup(std::function<void()> cleanup) { cleanupSlot() = std::move(cleanup); }

void fatalIoError(std::string_view what, int error) {
  // The slot is emptied before the cleanup runs, so a cleanup that itself ends here is not started
  // again.
  if (auto cleanup = std::exchange(cleanupSlot(), nullptr))
    cleanup();
  std::string text(what);
  std::fprintf(stderr, "mbus-console: %s: I/O error %d (%s)\n", text.c_str(), error,
               std::strerror(error));
  std::exit(error != 0 ? error : 1);
}

} // namespace mbus
