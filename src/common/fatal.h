// The end of the program on a file error that no caller handles (writing the
// telegram log, reading a line of an open file): the terminal is restored, the
// port closed, the message printed with the system's error number, and the
// process exits with that number.
#pragma once

#include <functional>
#include <string_view>

namespace mbus {

// Registers what must be undone before the process ends (terminal, port).
// The last registration wins; the console and the port register theirs.
void setFatalCleanup(std::function<void()> cleanup);

// Prints "mbus-console: WHAT: I/O error N (system message)" on standard error
// and exits with N (1 if N is 0).
[[noreturn]] void fatalIoError(std::string_view what, int error);

// A file error that a program may finish its current work after: a tool
// prints the readout it has received, then ends with its own exit status.
// With a handler set, ioError calls it and returns (the failed write is
// lost); without one, ioError is fatalIoError.
using IoErrorHandler = std::function<void(std::string_view what, int error)>;
void setIoErrorHandler(IoErrorHandler handler);
void ioError(std::string_view what, int error);

} // namespace mbus
