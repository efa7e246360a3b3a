// The health of the line to a slave, measured as a technician would on site:
// the slave is read a number of times with the one readout of a slave, and
// every try of every transaction is watched on the line (the answer time from
// the end of the request to the first byte, the tries a request needed, the
// checksum, frame and UART errors, the converter's echo that the receiver
// dropped, and the gaps that a USB adapter's bursts leave inside an answer).
// Writes nothing itself; the table row and the JSON are made from the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/transactions.h"
#include "netmgmt/slave_readout.h"

namespace mbus {

struct HealthOptions {
  int readouts = 10; // how often the slave is read
  ReadoutOptions readout;
};
inline constexpr int kMaxHealthReadouts = 1000;

// The smallest, the median (the mean of the middle two of an even count) and
// the largest of a set of times, in microseconds; none for an empty set.
struct Spread {
  int64_t min = 0;
  int64_t median = 0;
  int64_t max = 0;
};
std::optional<Spread> spreadOf(std::vector<int64_t> values);

// Where the latency of the line comes from: the LineLatency setting, the
// device (a USB adapter's latency timer), or none (a UART, a pty).
enum class LatencySource : uint8_t { none, setting, device };
struct LineLatency {
  int64_t micros = 0;
  LatencySource source = LatencySource::none;
};
LineLatency lineLatency(const Link &link);

struct SlaveHealth {
  ReadoutTarget target;
  uint32_t rate = 0; // the rate the slave was read at
  int readouts = 0;
  int clean = 0; // readouts whose JSON errors were empty
  // The first byte after the end of each REQ_UD2 that got an answer.
  std::vector<int64_t> answerMicros;
  uint32_t answerWindowMs = 0; // the time the receiver gives an answer to start
  // Transactions of every kind (SND_NKE, the selection, REQ_UD2), their
  // tries, the ones that needed more than one, the most one needed, and the
  // ones whose last try brought no acceptable answer.
  int requests = 0;
  int tries = 0;
  int retried = 0;
  int maxTries = 0;
  int failed = 0;
  // Tries by what went wrong: no answer, a wrong checksum, any other frame
  // error (start or stop character, length, C-field, an answer cut off as
  // too long), a UART error (parity, framing, overrun, break).
  int timeouts = 0;
  int checksumErrors = 0;
  int frameErrors = 0;
  int lineErrors = 0;
  // Tries whose request came back before the answer, and the bytes dropped.
  int echoed = 0;
  uint64_t echoBytes = 0;
  // The latency the receiver allows for, and the largest gap between two
  // bytes inside each answer of more than one byte.
  LineLatency latency;
  std::vector<int64_t> largestGaps;
  // What the port told during the readouts, and whether it was down.
  std::string portDown;
};

// Reads the slave options.readouts times with readSlave at the rate in use
// and watches every try (link.tries is set for the while).
void measureHealth(Link &link, const ReadoutTarget &target, const HealthOptions &options,
                   SlaveHealth &result);

// The table: the lines above the rows, one row per slave (address as it is
// to be shown), and the legend below.
std::vector<std::string> healthTableHead(int readouts, const LineLatency &latency);
std::string healthTableRow(const std::string &address, const SlaveHealth &h);
std::vector<std::string> healthTableFoot();

// One JSON object on one line: {"address", "rate", "health": {...}}
// (docs/json.md).
std::string healthJson(const std::string &address, const SlaveHealth &h);

} // namespace mbus
