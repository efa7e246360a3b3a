// The settings record: every setting of the program, one field per MBUS.INI
// key (named as the key), with its default. Filled once at start from the
// command line and MBUS.INI; only Baudrate and PAdr change while running.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/meter_keys.h"

namespace mbus {

// The eight standard M-Bus rates, index 1..8 (300 * 2^(k-1)).
inline constexpr std::array<uint32_t, 9> kStandardRates = {0,    300,  600,   1200, 2400,
                                                           4800, 9600, 19200, 38400};

struct Config {
  uint8_t COMNr = 1;
  uint8_t COM3Int = 4;
  uint8_t COM4Int = 3;
  uint8_t Tries = 3;
  uint16_t Baudrate = 2400;
  std::string SearchBaud;
  uint8_t PAdr = 254;
  uint8_t TestAdr = 252;
  std::string TestDatei = "TEST.DAT";
  std::string VarDateiStruct = "KAVORINT.VAR";
  std::string VarDateiUnstruct = "ZORBE.VAR";
  std::string SND_UDFile = "TEST.SND";
  bool Protokoll = true;
  std::string ProtDatei = "MBUS.LOG";
  uint16_t ModemDelay = 0;
  // Milliseconds a USB adapter, converter or gateway may hold received bytes
  // back; 0 = take what the device reports (an FTDI latency timer, say).
  uint16_t LineLatency = 0;
  // The receive FIFO trigger of the port's UART in bytes, for one Linux
  // cannot ask; 0 = what the device reports (a ttyS port's rx_trig_bytes).
  uint8_t LineFifo = 0;
  uint8_t MaxAlarmAdr = 250;
  std::string CurrencyUnit = " DM";
  // Dig[1..250]: where a slave's digital input is forwarded; 0 = nowhere.
  std::array<uint8_t, 251> Dig{};
  bool Lay7Prot = false;
  bool SelMode1 = true;
  bool SelMode2 = true;
  bool SelDylfinE = true;
  bool MultiTelegram = false;
  // The most telegrams of one readout's chain (DIF 1Fh: more records follow)
  // that mbus-read asks for.
  uint8_t MaxTelegrams = 16;
  uint8_t SearchBegin = 1;
  uint8_t SearchEnd = 250;
  uint8_t TriesNoSync = 4;
  bool DTR = false;

  // searchRates[1..8]: flag k stands for kStandardRates[k].
  std::array<bool, 9> searchRates{};

  // The key file of encrypted meters (empty: none), and the keys read from
  // it at start; the decoder asks meterKeys for the key of a meter.
  std::string KeyFile;
  std::shared_ptr<const MeterKeyStore> meterKeys;

  // Linux: the serial device of each port number (keys COM1 to COM4).
  std::array<std::string, 5> comDevice = {"", "/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                                          "/dev/ttyS3"};
};

// Maps a baud rate (at least 300) to 1..8: round(log2(rate / 300)) + 1,
// clamped, so a rate between two standard rates goes to the nearer one on the
// logarithmic scale (900 -> 3).
int baudIndex(uint32_t rate);

// The rates flagged in searchRates, in rising order: where a Slave Search
// runs.
std::vector<uint16_t> flaggedSearchRates(const Config &config);

} // namespace mbus
