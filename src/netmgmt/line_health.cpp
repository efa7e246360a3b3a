/*
 * Reads a slave several times and turns what happened on the line into counters and times, shown
 * as a table row or as JSON. measureHealth hangs a HealthWatch on the link, and the link reports
 * every try to it while readSlave runs. The watch writes straight into the SlaveHealth, which the
 * output functions later only read. Times are collected as single values in microseconds and are
 * reduced to minimum, median and maximum when they are printed.
 */
#include "netmgmt/line_health.h"

#include <algorithm>
#include <cstdio>

#include "decode/json_readout.h"
#include "link/frames.h"

namespace mbus {

namespace {

// Counts every try while it is set on the link.
class HealthWatch : public TryObserver {
public:
  explicit HealthWatch(SlaveHealth &h) : h_(h) {}

  // One try can raise several counters: a wrong checksum together with another frame error counts
  // in both. Requests are counted on their first attempt, and their outcome on the last.
  void tried(const TryRecord &t) override {
    ++h_.tries;
    if (t.attempt == 1)
      ++h_.requests;
    if (t.last) {
      h_.maxTries = std::max(h_.maxTries, t.attempt);
      if (t.attempt > 1)
        ++h_.retried;
      // A request has failed when its last try brought no answer that ends it, brought one with
      // frame errors, or was broken off by the user. Errors in earlier tries count as retries.
      if (!isStopKind(t.request, t.kind) || t.frameErrors != 0 || t.kind == AnswerKind::UserBreak)
        ++h_.failed;
    }
    if (t.kind == AnswerKind::TimeOut)
      ++h_.timeouts;
    if (t.frameErrors & frameerr::WrongChecksum)
      ++h_.checksumErrors;
    // The checksum and the UART's first-byte flag are masked out because they have counters of
    // their own.
    const uint8_t otherFrame = t.frameErrors & ~(frameerr::WrongChecksum | frameerr::UartFirstByte);
    if (otherFrame != 0 || t.answerTooLong)
      ++h_.frameErrors;
    if (t.lineErrors != 0 || (t.frameErrors & frameerr::UartFirstByte))
      ++h_.lineErrors;
    // Tries with the test slave count above but give no times or echo.
    if (t.testSlave)
      return;
    const ExchangeMarks &m = t.marks;
    if (m.echoDropped > 0) {
      ++h_.echoed;
      h_.echoBytes += m.echoDropped;
    }
    // A negative time means that the try has no measured answer, so it must stay out of the
    // median.
    if (t.request == Request::ReqUd2 && m.answerMicros() >= 0)
      h_.answerMicros.push_back(m.answerMicros());
    // A gap needs two bytes at different times; an answer of a single byte would add a meaningless
    // 0.
    if (m.firstByte >= 0 && m.lastByte > m.firstByte)
      h_.largestGaps.push_back(m.largestGapMicros);
  }

private:
  SlaveHealth &h_;
};

// Milliseconds with one decimal.
std::string ms(int64_t micros) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", static_cast<double>(micros) / 1000.0);
  return b;
}

// Without values the result is null, which a reader can tell from a measured 0.0.
std::string spreadJson(const std::vector<int64_t> &values) {
  const auto s = spreadOf(values);
  if (!s)
    return "null";
  return "{\"min\":" + ms(s->min) + ",\"median\":" + ms(s->median) + ",\"max\":" + ms(s->max) + "}";
}

const char *sourceName(LatencySource s) {
  switch (s) {
  case LatencySource::setting:
    return "LineLatency";
  case LatencySource::device:
    return "device";
  case LatencySource::none:
    break;
  }
  return "none";
}

} // namespace

// Takes a copy because it sorts. With an even count the median is the mean of the middle two,
// rounded down to a whole microsecond: 10, 20, 31 and 50 give 51 / 2 = 25.
std::optional<Spread> spreadOf(std::vector<int64_t> values) {
  if (values.empty())
    return std::nullopt;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const int64_t median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return Spread{values.front(), median, values.back()};
}

LineLatency lineLatency(const Link &link) {
  LineLatency l;
  l.micros = link.line.latencyMicros();
  // A LineLatency above 0 in the configuration is named as the source before the device; with a
  // latency of 0 the source is left at its initial value.
  if (l.micros > 0)
    l.source = link.config.LineLatency > 0 ? LatencySource::setting : LatencySource::device;
  return l;
}

void measureHealth(Link &link, const ReadoutTarget &target, const HealthOptions &options,
                   SlaveHealth &h) {
  // Old results are wiped first, as the watch only ever adds to the counters.
  h = SlaveHealth{};
  h.target = target;
  h.rate = link.config.Baudrate;
  h.answerWindowMs = link.line.answerBudgetMs();
  h.latency = lineLatency(link);
  HealthWatch watch(h);
  TryObserver *const before = link.tries;
  // The link now points to a local object, so the former observer has to be back before this
  // function returns.
  link.tries = &watch;
  for (int i = 0; i < options.readouts; ++i) {
    SlaveReadout readout;
    readSlave(link, target, options.readout, readout);
    ++h.readouts;
    if (cleanReadout(jsonReadoutOf(readout, ""), link.config))
      ++h.clean;
    // A later readout without a port failure does not erase the message, and the loop carries on
    // after one.
    if (!readout.portDown.empty())
      h.portDown = readout.portDown;
  }
  link.tries = before;
}

std::vector<std::string> healthTableHead(int readouts, const LineLatency &latency) {
  std::string line = "Line health: " + std::to_string(readouts) + " readout" +
                     (readouts == 1 ? "" : "s") + " of each slave; ";
  if (latency.source == LatencySource::none)
    line += "no latency known (a UART or a pty; LineLatency sets one)";
  else
    line += "latency " + ms(latency.micros) + " ms (" + sourceName(latency.source) + ")";
  return {line, "SLAVE            CLEAN ANSWER MS MIN/MED/MAX TRIES  T/O CSUM FRAME ECHO  GAP MS"};
}

std::string healthTableRow(const std::string &address, const SlaveHealth &h) {
  std::string answer = "-";
  if (const auto s = spreadOf(h.answerMicros)) {
    char b[40];
    // Three fields of 5 and two slashes make 17 characters, right-aligned in the 21 of the heading
    // "ANSWER MS MIN/MED/MAX".
    std::snprintf(b, sizeof b, "%5s/%5s/%5s", ms(s->min).c_str(), ms(s->median).c_str(),
                  ms(s->max).c_str());
    answer = b;
  }
  std::string gap = "-";
  if (const auto s = spreadOf(h.largestGaps))
    gap = ms(s->max);
  const std::string clean = std::to_string(h.clean) + "/" + std::to_string(h.readouts);
  const std::string tries = std::to_string(h.tries) + "/" + std::to_string(h.requests);
  char row[160];
  // The widths match the heading from healthTableHead; change both together. An address over 16
  // characters, such as a secondary one with "@9600", shifts its row. FRAME is the sum of two
  // counters, so one try can add 2 to it.
  std::snprintf(row, sizeof row, "%-16s %5s %21s %5s %4d %4d %5d %4s %7s", address.c_str(),
                clean.c_str(), answer.c_str(), tries.c_str(), h.timeouts, h.checksumErrors,
                h.frameErrors + h.lineErrors, h.echoed > 0 ? "yes" : "no", gap.c_str());
  return row;
}

std::vector<std::string> healthTableFoot() {
  return {
      "CLEAN: readouts without errors; ANSWER: from the end of a REQ_UD2 to the first",
      "byte of its answer; TRIES: tries made/requests; T/O: tries without an answer;",
      "CSUM: wrong checksums; FRAME: other frame and UART errors; ECHO: the request came",
      "back; GAP: the largest gap between two bytes of one answer (an adapter's bursts).",
  };
}

std::string healthJson(const std::string &address, const SlaveHealth &h) {
  auto n = [](auto v) { return std::to_string(v); };
  std::string j = "{\"address\":" + jsonText(address) + ",\"rate\":" + n(h.rate) + ",\"health\":{";
  j += "\"readouts\":" + n(h.readouts) + ",\"clean\":" + n(h.clean);
  j += ",\"answerMs\":" + spreadJson(h.answerMicros);
  j += ",\"answerWindowMs\":" + n(h.answerWindowMs);
  j += ",\"requests\":" + n(h.requests) + ",\"tries\":" + n(h.tries) +
       ",\"retried\":" + n(h.retried) + ",\"maxTries\":" + n(h.maxTries) +
       ",\"failed\":" + n(h.failed);
  j += ",\"timeouts\":" + n(h.timeouts) + ",\"checksumErrors\":" + n(h.checksumErrors) +
       ",\"frameErrors\":" + n(h.frameErrors) + ",\"lineErrors\":" + n(h.lineErrors);
  j += ",\"echo\":{\"seen\":" + std::string(h.echoed > 0 ? "true" : "false") +
       ",\"tries\":" + n(h.echoed) + ",\"bytes\":" + n(h.echoBytes) + "}";
  // burstGapMs stands beside the latency for comparison: it is the spread of the largest gap in
  // each answer.
  j += ",\"latency\":{\"ms\":" + ms(h.latency.micros) + ",\"source\":\"" +
       sourceName(h.latency.source) + "\",\"burstGapMs\":" + spreadJson(h.largestGaps) + "}";
  // The member is present only when the port failed, so its absence means that no failure was
  // noted.
  if (!h.portDown.empty())
    j += ",\"portDown\":" + jsonFileName(h.portDown);
  return j + "}}";
}

} // namespace mbus
