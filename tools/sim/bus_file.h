// The simulated M-Bus: what a bus file describes (the bus options and one
// description per slave), and the parser of bus files. A bus file is text,
// '#' starts a comment, options before the first [slave] section apply to the
// whole bus, every [slave] section holds key = value lines; see mbus-sim
// --help for the keys.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace mbus::sim {

struct SlaveDescription {
  std::string name; // free text for the trace
  int line = 0;     // line of its [slave] header in the bus file
  uint8_t primary = 0;
  uint32_t baud = 2400;
  uint8_t ci = 0x72; // 72h or 76h (variable), 73h or 77h (fixed structure)
  // The user data after the CI-field of each telegram of its answer:
  // header and records for 72h/76h, the 16-byte fixed structure for 73h/77h.
  // Every telegram but the last ends with DIF 1Fh (more records follow);
  // with endless the last too, and the sequence never ends.
  std::vector<std::vector<uint8_t>> telegrams;
  bool endless = false;
  std::optional<uint32_t> fab;  // fabrication number, 8 BCD digits (12345678h)
  std::optional<uint8_t> alarm; // REQ_UD1 answer byte; none: E5
  // The AES key of a meter that encrypts its records (security mode 5).
  std::optional<std::array<uint8_t, 16>> key;
  // Faults.
  bool silent = false;        // hears and acts, never answers
  std::optional<int> delayMs; // answer delay; none: the default
  int garble = 0;             // every garble-th RSP_UD has a wrong checksum
  int pauseAfterByte = 0;     // with pauseMicros: silence after this byte (1-based)
  int64_t pauseMicros = 0;
  // Telegram cut (1-based) and the later ones of the sequence never come:
  // every REQ_UD2 for them, the repeats too, goes unanswered. 0: none.
  int cut = 0;
};

struct BusDescription {
  bool echo = false; // the level converter echoes every byte the master sends
  // The master's USB adapter hands received bytes over in bursts, every
  // latencyMs at the most (its latency timer); 0: at once.
  int latencyMs = 0;
  // The master's UART hands received bytes over as a 16550 with its receive
  // FIFO trigger at fifo bytes does: a group of fifo bytes when the last of
  // them is complete, fewer after 4 character times of silence; 0 or 1: each
  // byte when it is complete.
  int fifo = 0;
  // The master's adapter reports a request drained as soon as it holds it:
  // the request is heard at its pace on the wire, 11 bit times a byte from
  // its first byte, not when it was written.
  bool earlyDrain = false;
  std::vector<SlaveDescription> slaves;
};

// Parses a bus file. fileName is only used in the message: on failure the
// result is "FILE:LINE: reason" and desc is left unspecified.
std::optional<std::string> parseBusFile(std::istream &in, const std::string &fileName,
                                        BusDescription &desc);
// A bus file holds at most this many bytes: 250 slaves with several
// telegrams each fit many times over.
inline constexpr size_t kMaxBusFileBytes = 1 << 20;

// Opens and parses path; an unreadable file, a directory, a file larger than
// kMaxBusFileBytes, an empty one and one without a [slave] give
// "FILE: reason".
std::optional<std::string> loadBusFile(const std::string &path, BusDescription &desc);

} // namespace mbus::sim
