/*
 * Groups the entries of a telegram log into exchanges, filters them and renders those that pass as
 * text or as one JSON object a line. decodeLogFile leads from a file name to the output stream
 * through writeLogView, which appends to one string and hands it to the sink in pieces. Text is
 * collected in a StringOutput as code page 437 and becomes UTF-8 when its lines are copied out,
 * while JSON is built directly. The summary counts the exchanges that passed, so it follows the
 * loop over them. viewRequestFile renders a single request and needs no log.
 */
#include "logview/log_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/cp437.h"
#include "common/files.h"
#include "common/hex.h"
#include "common/text_output.h"
#include "decode/json_readout.h"
#include "decode/readout.h"
#include "decode/request.h"
#include "link/frames.h"

namespace mbus {

namespace {

std::string lower(std::string_view s) {
  std::string l(s);
  for (char &c : l)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l;
}

// With garbled set, f.kind is ignored, so a plain time-out without frame errors is not picked. A
// filter by kind does not look at the frame errors: an RSP_UD with a wrong checksum is picked by
// "RSP_UD" and by "errors".
bool picks(const AnswerFilter &f, const LogTry &t) {
  if (f.garbled)
    return t.kind == AnswerKind::Invalid || t.frameErrors != 0;
  return t.kind == f.kind;
}

// Address and answer must both match, but one try that fits one filter is enough, and the exchange
// is then shown with its other tries too.
bool shown(const LogExchange &x, const LogViewOptions &o) {
  if (!o.addresses.empty() && !o.addresses.count(x.address))
    return false;
  if (o.answers.empty())
    return true;
  for (const LogTry &t : x.tries)
    for (const AnswerFilter &f : o.answers)
      if (picks(f, t))
        return true;
  return false;
}

// The answer as mbus-decode shows an answer file: the kind (with the state
// of a trustworthy RSP_UD), the frame errors, the bytes of an answer that
// could not be trusted, and the readout.
void writeAnswer(StringOutput &out, const LogTry &t, const Config &config) {
  const Telegram &rx = t.entry->rx;
  out.write(answerKindName(t.kind));
  const bool readout = t.kind == AnswerKind::RSP_UD && t.frameErrors == 0;
  if (readout)
    writeStateText(out, rx);
  out.lineEnd();
  // Bits 0 to 6 of frameErrors have a text each; a value of 5 gives two lines, for bits 0 and 2.
  for (int bit = 0; bit < 7; ++bit)
    if (t.frameErrors & (1u << bit)) {
      out.write(frameErrorText(bit));
      out.lineEnd();
    }
  if (readout) {
    ReadoutHooks none;
    writeReadout(out, rx, config, none);
  } else if (rx.length > 0 && t.kind != AnswerKind::E5) {
    // Other kinds than RSP_UD come here even without frame errors, because they have no readout.
    // The bytes of a Telegram are counted from 1, so the loop includes rx.length.
    out.write("  bytes: ");
    for (int q = 1; q <= rx.length; ++q) {
      out.write(byteToHex(rx.at(q)));
      if (q < rx.length)
        out.write(" ");
    }
    out.lineEnd();
  }
}

std::string tryHead(const LogTry &t) {
  return "try " + std::to_string(t.number) + ", line " + std::to_string(t.entry->line) + ", " +
         t.entry->time + ": ";
}

// The exchange must hold at least one try: the first one supplies the date, time and line of the
// heading. The number is the place in the whole log, not among the exchanges shown.
void textExchange(std::string &s, int number, const LogExchange &x, const Config &config) {
  const LogEntry &first = *x.tries.front().entry;
  StringOutput out(StringOutput::ControlCodes::show);
  out.write("#" + std::to_string(number) + "  " + first.date + " " + first.time + "  line " +
            std::to_string(first.line));
  out.lineEnd();
  writeRequest(out, x.tx(), config);
  for (const LogTry &t : x.tries) {
    out.write(tryHead(t));
    writeAnswer(out, t, config);
  }
  // The conversion waits until here because the request and answer writers produce code page 437;
  // the lines come without their line ends.
  for (const std::string &line : out.lines()) {
    s += cp437ToUtf8(line);
    s += '\n';
  }
  s += '\n';
}

std::string answerJson(const LogTry &t, uint8_t address, const Config &config) {
  JsonAnswer a{"address", std::to_string(address), t.kind, {}, false};
  for (int bit = 0; bit < 7; ++bit)
    if (t.frameErrors & (1u << bit))
      a.frameErrors.push_back(frameErrorText(bit));
  // A time-out or an invalid answer may carry no error bit, so the kind is tested as well as the
  // flags.
  a.trustworthy =
      t.kind != AnswerKind::TimeOut && t.kind != AnswerKind::Invalid && t.frameErrors == 0;
  return readoutJson(t.entry->rx, a, config);
}

// Appends exactly one line, so a piece cut after it is still valid JSON Lines. As in the text
// form, the first try must exist.
void jsonExchange(std::string &s, int number, const LogExchange &x, const Config &config) {
  const LogEntry &first = *x.tries.front().entry;
  s += "{\"exchange\":" + std::to_string(number) + ",\"line\":" + std::to_string(first.line) +
       ",\"date\":" + jsonText(first.date) + ",\"time\":" + jsonText(first.time) +
       ",\"address\":" + std::to_string(x.address) + ",\"request\":" + requestJson(x.tx(), config) +
       ",\"tries\":[";
  for (const LogTry &t : x.tries) {
    // The comma hangs on the try's number, so the tries of an exchange have to be numbered from 1.
    s += t.number > 1 ? "," : "";
    s += "{\"try\":" + std::to_string(t.number) + ",\"line\":" + std::to_string(t.entry->line) +
         ",\"time\":" + jsonText(t.entry->time) +
         ",\"answer\":" + answerJson(t, x.address, config) + "}";
  }
  s += "]}\n";
}

// The index into a.answers is the value of the AnswerKind. Kinds that never occurred are left out,
// and the separator is set by what is already in s, not by k. Three E5 answers give "E5 3" as text
// and "E5":3 as JSON.
std::string answerCounts(const LogAddressSummary &a, std::string_view separator, bool json) {
  std::string s;
  for (size_t k = 0; k < a.answers.size(); ++k) {
    if (a.answers[k] == 0)
      continue;
    if (!s.empty())
      s += separator;
    const std::string_view name = answerKindName(static_cast<AnswerKind>(k));
    s += json ? jsonText(name) + ":" : std::string(name) + " ";
    s += std::to_string(a.answers[k]);
  }
  return s;
}

// Text wider than the column is kept whole and pushes the rest of the row to the right.
std::string padLeft(const std::string &s, size_t width) {
  return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

void textSummary(std::string &s, const LogSummary &summary, const LogViewCounts &c) {
  s += "Summary: " + std::to_string(c.shown) + " of " + std::to_string(c.exchanges) +
       " exchanges shown; the log holds " + std::to_string(c.entries) + " tries\n";
  s += "Adr. Requests Tries FrameErr  Answers\n";
  // The widths follow the heading above: "Adr." is 4 characters, " Requests" 9, " Tries" 6 and "
  // FrameErr" 9.
  for (const auto &[address, a] : summary)
    s += padLeft(std::to_string(address), 4) + padLeft(std::to_string(a.requests), 9) +
         padLeft(std::to_string(a.tries), 6) + padLeft(std::to_string(a.frameErrors), 9) + "  " +
         answerCounts(a, ", ", false) + "\n";
}

// The problems come from the whole log whatever the filters are, whereas the addresses cover the
// exchanges shown.
void jsonSummary(std::string &s, const LogSummary &summary, const LogViewCounts &c,
                 const TelegramLog &log) {
  s += "{\"summary\":{\"entries\":" + std::to_string(c.entries) +
       ",\"exchanges\":" + std::to_string(c.exchanges) + ",\"shown\":" + std::to_string(c.shown) +
       ",\"problems\":[";
  bool first = true;
  for (const LogProblem &p : log.problems) {
    s += first ? "" : ",";
    first = false;
    s += "{\"line\":" + std::to_string(p.line) + ",\"text\":" + jsonText(p.text) + "}";
  }
  s += "],\"addresses\":[";
  // The flag is used again for the second array; without the reset a list of addresses after a
  // problem would begin with a comma.
  first = true;
  for (const auto &[address, a] : summary) {
    s += first ? "" : ",";
    first = false;
    s += "{\"address\":" + std::to_string(address) + ",\"requests\":" + std::to_string(a.requests) +
         ",\"tries\":" + std::to_string(a.tries) +
         ",\"frameErrors\":" + std::to_string(a.frameErrors) + ",\"answers\":{" +
         answerCounts(a, ",", true) + "}}";
  }
  s += "]}}\n";
}

} // namespace

std::optional<AnswerFilter> parseAnswerFilter(std::string_view text) {
  const std::string l = lower(text);
  if (l == "errors")
    return AnswerFilter{true, AnswerKind::TimeOut};
  // The loop relies on the kinds being numbered from 0 without gaps and on UserBreak being the
  // last; a kind added after it would not be found.
  for (int k = 0; k <= static_cast<int>(AnswerKind::UserBreak); ++k) {
    std::string name = lower(answerKindName(static_cast<AnswerKind>(k)));
    if (l == name)
      return AnswerFilter{false, static_cast<AnswerKind>(k)};
    // A name with a blank is also accepted with a hyphen in its place, so it can be typed as one
    // word in a shell.
    for (char &c : name)
      if (c == ' ')
        c = '-';
    if (l == name)
      return AnswerFilter{false, static_cast<AnswerKind>(k)};
  }
  return std::nullopt;
}

LogViewCounts writeLogView(const TelegramLog &log, const LogViewOptions &options,
                           const Config &config, const ViewSink &sink) {
  const std::vector<LogExchange> exchanges = groupExchanges(log.entries);
  LogViewCounts counts;
  counts.entries = static_cast<int>(log.entries.size());
  counts.exchanges = static_cast<int>(exchanges.size());
  LogSummary summary;
  std::string chunk;
  int number = 0;
  for (const LogExchange &x : exchanges) {
    // Counted before the filter, so an exchange keeps its number whichever filters are set.
    ++number;
    if (!shown(x, options))
      continue;
    ++counts.shown;
    // The per-address figures take in just the exchanges shown, while counts.entries and
    // counts.exchanges describe the whole log.
    addToSummary(summary, x);
    if (options.format == ViewFormat::json)
      jsonExchange(chunk, number, x, config);
    else
      textExchange(chunk, number, x, config);
    // A piece goes out once it reaches 65536 bytes. The test comes after a whole exchange, so a
    // piece can be larger but does not split one, and memory use does not grow with the length of
    // the output.
    if (chunk.size() >= 1 << 16) {
      sink(chunk);
      chunk.clear();
    }
  }
  if (options.summary) {
    if (options.format == ViewFormat::json)
      jsonSummary(chunk, summary, counts, log);
    else
      textSummary(chunk, summary, counts);
  }
  if (!chunk.empty())
    sink(chunk);
  return counts;
}

bool fileLooksLikeTelegramLog(const std::string &name) {
  if (name == "-")
    return false;
  // Without O_NONBLOCK, opening a named pipe that has no writer would wait here, before fstat can
  // rule the pipe out.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return false;
  // Only a regular file is looked into: what is read from a pipe is gone
  // for the reader that comes after.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  char head[256];
  ssize_t n;
  do
    n = ::read(fd, head, sizeof head);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  // An empty file (0) and a failed read (-1) both give false. The buffer has no terminating zero,
  // so the view is limited to the n bytes read.
  return n > 0 && looksLikeTelegramLog(std::string_view(head, static_cast<size_t>(n)));
}

int decodeLogFile(const std::string &name, const LogViewOptions &options, const Config &config,
                  std::FILE *out, std::FILE *err) {
  // A file name reaches the terminal with its control characters visible.
  const std::string shownName = name == "-" ? "standard input" : visibleFileName(name);
  const char *shown = shownName.c_str();
  // The name was made printable before this call so that nothing comes between a failed read and
  // the look at errno, which tells a file over the limit (EFBIG) from other failures.
  const std::optional<std::string> text = readFileBounded(name, kMaxLogFileBytes);
  if (!text) {
    if (errno == EFBIG)
      std::fprintf(err, "mbus-decode: %s: larger than %zu bytes\n", shown, kMaxLogFileBytes);
    else
      std::fprintf(err, "mbus-decode: %s: %s\n", shown, std::strerror(errno));
    return 2;
  }
  const TelegramLog log = readTelegramLog(*text);
  // Reported before the format is judged, so the problems are also printed for a file that is then
  // turned down with 2.
  for (const LogProblem &p : log.problems)
    std::fprintf(err, "mbus-decode: %s: %s\n", shown, p.text.c_str());
  if (log.format != LogFormat::log)
    return 2;
  writeLogView(log, options, config,
               [out](std::string_view s) { std::fwrite(s.data(), 1, s.size(), out); });
  std::fflush(out);
  return log.problems.empty() ? 0 : 1;
}

RequestFileView viewRequestFile(const Telegram &bytes, const std::string &source, ViewFormat format,
                                const Config &config) {
  RequestFileView v;
  const RequestForm form = requestForm(bytes);
  // User data is put into a frame first, which gives nothing when it is too long; a complete frame
  // is taken as it stands. Both forms then share the same output code.
  std::optional<Telegram> frame = form == RequestForm::sndUd ? frameOfSndUd(bytes) : bytes;
  uint8_t frameErrors = 0;
  std::string formText =
      form == RequestForm::sndUd ? "user data (C-field, address, CI-field, data)" : "frame";
  if (frame && form == RequestForm::frame) {
    // The answer check tests the frame; a master's C-field is not an
    // answer's, so that flag alone does not count.
    (void)checkAnswer(*frame, false, frameErrors);
    frameErrors &= static_cast<uint8_t>(~frameerr::InvalidCField);
  }
  v.clean = frame.has_value() && frameErrors == 0;
  if (format == ViewFormat::json) {
    std::string j = "{\"file\":" + jsonFileName(source) +
                    ",\"form\":" + jsonText(form == RequestForm::sndUd ? "user data" : "frame") +
                    ",\"frameErrors\":[";
    // bit walks the flags while n counts the texts written, so the comma appears from the second
    // text on.
    for (int bit = 0, n = 0; bit < 7; ++bit)
      if (frameErrors & (1u << bit)) {
        j += n++ ? "," : "";
        j += jsonText(frameErrorText(bit));
      }
    j += "]";
    // When no frame could be built the object has no "request" member, and v.clean is already
    // false.
    if (frame)
      j += ",\"request\":" + requestJson(*frame, config);
    v.output = j + "}\n";
    return v;
  }
  StringOutput out(StringOutput::ControlCodes::show);
  out.write("Request, " + formText);
  out.lineEnd();
  for (int bit = 0; bit < 7; ++bit)
    if (frameErrors & (1u << bit)) {
      out.write(frameErrorText(bit));
      out.lineEnd();
    }
  if (frame)
    writeRequest(out, *frame, config);
  else {
    // The length byte of a long frame also counts the C-field, address and CI-field, so 255 - 3 =
    // 252 bytes remain for data.
    out.write("more user data than a frame holds (252 bytes after the CI-field)");
    out.lineEnd();
  }
  for (const std::string &line : out.lines())
    v.output += cp437ToUtf8(line) + "\n";
  return v;
}

} // namespace mbus
