// Two outputs of the poller into files or standard output: JSON Lines, one
// object per reading, and CSV, one row per record.
#pragma once

#include <cstdio>
#include <string>

#include "poll/poller.h"

namespace mbus {

// A file opened for appending, or standard output for "-". Each write is
// flushed, so a reader that follows the file sees every reading as it is
// made. A write that fails is reported once through the reporter.
class AppendFile {
public:
  AppendFile(std::string path, Reporter report);
  ~AppendFile();
  AppendFile(const AppendFile &) = delete;
  AppendFile &operator=(const AppendFile &) = delete;
  bool ok() const { return file_ != nullptr; }
  const std::string &error() const { return error_; }
  // Whether the file held nothing when it was opened.
  bool wasEmpty() const { return wasEmpty_; }
  void write(const std::string &text);

private:
  std::string path_;
  Reporter report_;
  std::FILE *file_ = nullptr;
  bool own_ = false;
  bool wasEmpty_ = true;
  bool failed_ = false;
  std::string error_;
};

class JsonLinesOutput : public Output {
public:
  JsonLinesOutput(std::string path, Reporter report) : file_(std::move(path), std::move(report)) {}
  bool ok() const { return file_.ok(); }
  const std::string &error() const { return file_.error(); }
  void reading(const Reading &r) override;

private:
  AppendFile file_;
};

// Columns: time, bus, meter, address, seq, clean, telegram, key,
// storageNumber, tariff, subunit, function, quantity, number, exponent,
// siUnit, value, unit, error. A reading without records (a failure) is one
// row with the record columns empty; the counters of a fixed data structure
// are rows with the keys counter1 and counter2.
class CsvOutput : public Output {
public:
  CsvOutput(std::string path, Reporter report);
  bool ok() const { return file_.ok(); }
  const std::string &error() const { return file_.error(); }
  void reading(const Reading &r) override;
  static const char *header();

private:
  AppendFile file_;
};

// A field as CSV writes it: in quotes where it holds a comma, a quote or a
// line end, its quotes doubled.
std::string csvField(const std::string &s);

} // namespace mbus
