// The poller: mbus-poll reads the meters of a meter list on their intervals,
// one worker thread per bus, and hands every reading to its outputs (JSON
// Lines, CSV, MQTT). This header holds the meter list: the file format, its
// parser, and the list made from the finds of a search.
//
// The list is a text file of sections with key = value lines, as MBUS.INI
// and the simulator's bus files are, so that it needs no parser library and
// reads the same to anyone who knows the program's other files:
//
//   [mqtt]              the broker and the topics (optional)
//   [output]            jsonl = FILE or -, csv = FILE (optional)
//   [bus NAME]          port = /dev/ttyUSB0 | tcp://HOST:PORT | rfc2217://HOST:PORT,
//                       rate, LineLatency, LineFifo, tries, MaxTelegrams, interval (the
//                       meters' default), log
//   [meter NAME]        address, interval, send (SND_UD before the readout), records,
//                       reset, app_reset; a meter belongs to the bus above it
//
// '#' at the start of a line or after a blank starts a comment; keys are
// case-blind; a key that is not known is an error, so that a typo never
// goes unnoticed.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "netmgmt/address_text.h"

namespace mbus {

// A meter's address, as mbus-read's ADDRESS: primary 0..250 here.
using MeterAddress = AddressText;
std::optional<MeterAddress> parseMeterAddress(const std::string &text, std::string *why);

struct MeterEntry {
  std::string name;
  MeterAddress address;
  int64_t intervalMicros = 0;
  // SND_UD telegrams sent before the readout, each its CI-field and data.
  std::vector<std::vector<uint8_t>> sendFirst;
  // The records published, by their key; empty: all.
  std::vector<std::string> records;
  // SND_NKE before the readout (off for meters where a reset has side
  // effects).
  bool linkReset = true;
  // An application reset (SND_UD with CI-field 50h) after the link reset,
  // with its subcode where one is given.
  bool applicationReset = false;
  std::optional<uint8_t> applicationSubcode;
  int line = 0; // of its section header
};

struct BusEntry {
  std::string name;
  std::string port;
  uint32_t rate = 2400;
  uint16_t lineLatency = 0;
  uint8_t lineFifo = 0; // a UART's receive FIFO trigger, as LineFifo in MBUS.INI
  uint8_t tries = 3;
  // The most telegrams of a chain (DIF 1Fh: more records follow).
  int maxTelegrams = 16;
  int64_t intervalMicros = 60'000'000; // the default of its meters
  // The telegram log of this bus (as the console's ProtDatei); "" for none.
  std::string log;
  std::vector<MeterEntry> meters;
  int line = 0;
};

struct MqttSettings {
  bool enabled = false; // an [mqtt] section was given
  std::string host = "localhost";
  int port = 1883;
  std::string clientId = "mbus-poll";
  std::string username;
  // The password is read from this file (its first line), never from the
  // list, so the list may be readable by all.
  std::string passwordFile;
  int keepalive = 30;
  // TLS: the certificate authority that signed the broker's certificate
  // (TLS is on when it is given), and the client's own certificate and key
  // where the broker asks for one.
  std::string cafile;
  std::string certfile;
  std::string keyfile;
  // Topics; {bus}, {meter} and {key} stand for the names and a record's key.
  std::string topic = "mbus/{bus}/{meter}";
  std::string recordTopic; // "" : no topic per record
  std::string stateTopic = "mbus/poller/state";
  std::string statusTopic = "mbus/poller/status/{bus}";
  bool discovery = false;
  std::string discoveryPrefix = "homeassistant";
  // Readings wait here while the broker is away; "" keeps them in memory.
  std::string queueFile;
  size_t queueLimit = 10000; // messages
};

struct OutputSettings {
  std::string jsonl; // a file, "-" for standard output, "" for none
  std::string csv;
};

struct MeterList {
  MqttSettings mqtt;
  OutputSettings output;
  std::vector<BusEntry> buses;
};

// Parses a meter list. On failure returns "FILE:LINE: reason".
std::optional<std::string> parseMeterList(std::istream &in, const std::string &fileName,
                                          MeterList &list);
// Opens and parses path; an unreadable file is "FILE: reason".
std::optional<std::string> loadMeterList(const std::string &path, MeterList &list);

// "90", "90s", "500ms", "15m", "2h", "1d" in microseconds; nothing when the
// text is none of these or not above zero.
std::optional<int64_t> parseInterval(const std::string &text);

// What a list made from a search names beside the finds.
struct SearchListOptions {
  std::string bus = "bus1";
  std::string port = "/dev/ttyUSB0";
  uint32_t rate = 2400;
  std::string interval = "15m";
};
// The meter list of the finds of `mbus-read --search --json` (or --scan):
// one JSON object per line with "address" and, where known, "rate",
// "manufacturer", "version" and "medium". Lines that are no such object are
// an error with their line number in *why.
std::optional<std::string> meterListFromSearch(std::istream &finds,
                                               const SearchListOptions &options, std::string *why);

} // namespace mbus
