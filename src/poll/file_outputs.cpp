/*
 * Appends poller readings as text, either one JSON object per line or CSV rows, to a file or to
 * standard output. Both outputs build the complete text of a reading first and hand it to
 * AppendFile in a single write, which flushes it. CSV rows repeat the reading's own columns in
 * front of each record, and the header goes out from the constructor, ahead of the first reading.
 */
#include "poll/file_outputs.h"

#include <cerrno>
#include <cstring>

namespace mbus {

AppendFile::AppendFile(std::string path, Reporter report)
    : path_(std::move(path)), report_(std::move(report)) {
  if (path_ == "-") {
    // own_ stays false here, so the destructor leaves standard output open for the rest of the
    // program.
    file_ = stdout;
    wasEmpty_ = true;
    return;
  }
  file_ = std::fopen(path_.c_str(), "a");
  if (!file_) {
    error_ = path_ + ": " + std::strerror(errno);
    return;
  }
  own_ = true;
  // The position right after opening for append need not be the end, so the seek comes before
  // ftell measures the size.
  std::fseek(file_, 0, SEEK_END);
  wasEmpty_ = std::ftell(file_) == 0;
}

AppendFile::~AppendFile() {
  if (own_ && file_)
    std::fclose(file_);
}

void AppendFile::write(const std::string &text) {
  if (!file_)
    return;
  const bool ok =
      std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
  // failed_ silences repeats: a full disk is reported at the first failing write, and a write that
  // succeeds rearms the report.
  if (!ok && !failed_) {
    failed_ = true;
    report_((path_ == "-" ? std::string("standard output") : path_) +
            ": write failed: " + std::strerror(errno));
  } else if (ok) {
    failed_ = false;
  }
}

void JsonLinesOutput::reading(const Reading &r) { file_.write(readingJson(r).dump() + "\n"); }

std::string csvField(const std::string &s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos)
    return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"')
      q += '"';
    q += c;
  }
  return q + "\"";
}

const char *CsvOutput::header() {
  return "time,bus,meter,address,seq,clean,telegram,key,storageNumber,tariff,subunit,"
         "function,quantity,number,exponent,siUnit,value,unit,error\r\n";
}

CsvOutput::CsvOutput(std::string path, Reporter report)
    : file_(std::move(path), std::move(report)) {
  // A file that already has content gets no second header in the middle of its rows.
  if (file_.ok() && file_.wasEmpty())
    file_.write(header());
}

namespace {
std::string field(const JsonNode &o, const char *name) {
  const JsonNode *v = o.find(name);
  if (!v || v->isNull())
    return "";
  return v->text();
}
} // namespace

void CsvOutput::reading(const Reading &r) {
  const std::string front = csvField(isoTime(r.unixMillis)) + "," + csvField(r.bus) + "," +
                            csvField(r.meter) + "," + csvField(r.address) + "," +
                            std::to_string(r.seq) + "," + (r.clean ? "true" : "false") + ",";
  std::string rows;
  auto row = [&](const JsonNode &rec, const std::string &key) {
    rows += front;
    rows += csvField(field(rec, "telegram")) + "," + csvField(key) + ",";
    for (const char *name : {"storageNumber", "tariff", "subunit", "function", "quantity", "number",
                             "exponent", "siUnit", "value", "unit"})
      rows += csvField(field(rec, name)) + ",";
    rows += csvField(r.error) + "\r\n";
  };
  if (const JsonNode *records = r.readout.find("records"); records && records->isArray())
    for (const JsonNode &rec : records->items())
      row(rec, field(rec, "key"));
  if (const JsonNode *counters = r.readout.find("counters"); counters && counters->isArray())
    for (size_t k = 0; k < counters->items().size(); ++k)
      row(counters->items()[k], "counter" + std::to_string(k + 1));
  // The twelve commas close the empty columns telegram to unit, so error still lands in column 19.
  if (rows.empty())
    rows = front + ",,,,,,,,,,,," + csvField(r.error) + "\r\n";
  file_.write(rows);
}

} // namespace mbus
