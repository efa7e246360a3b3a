// One simulated M-Bus slave as EN 13757-2/-3 describe it: it reacts to the
// link-layer frames it hears at its own baud rate and gives the bytes of its
// answer (none for broadcasts). Time and collisions are the bus's business
// (sim_bus.h); the slave only decides what it would send.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/bus_file.h"

namespace mbus::sim {

// A frame as the slaves hear it after the link-layer check: a short frame
// (10h C A CS 16h) or a long or control frame (68h L L 68h C A CI ... 16h).
struct Frame {
  bool isLong = false;
  uint8_t c = 0;
  uint8_t a = 0;
  uint8_t ci = 0;            // long frames only
  std::vector<uint8_t> data; // the bytes after the CI-field
  std::vector<uint8_t> raw;  // the whole frame as heard
};

// Identification number (8 BCD digits, 12345678h), manufacturer, version,
// medium: the secondary address.
struct SecondaryAddress {
  uint32_t id = 0;
  uint16_t manufacturer = 0;
  uint8_t version = 0;
  uint8_t medium = 0;
  bool operator==(const SecondaryAddress &) const = default;
};

class Slave {
public:
  explicit Slave(SlaveDescription desc);

  // Reacts to one frame (the bus hands over only frames heard at this
  // slave's rate) and returns what it sends back: nothing, E5h or a RSP_UD.
  std::vector<uint8_t> hear(const Frame &frame);

  const SlaveDescription &description() const { return desc_; }
  uint8_t primary() const { return primary_; }
  uint32_t baud() const { return baud_; }
  bool selected() const { return selected_; }
  bool msbFirst() const { return desc_.ci == 0x76 || desc_.ci == 0x77; }
  bool fixedStructure() const { return desc_.ci == 0x73 || desc_.ci == 0x77; }
  bool variableStructure() const { return desc_.ci == 0x72 || desc_.ci == 0x76; }
  const SecondaryAddress &secondary() const { return secondary_; }
  // The user data of telegram i of its answer as it now stands.
  const std::vector<uint8_t> &telegramData(size_t i) const { return telegrams_.at(i); }
  uint8_t accessNumber() const { return access_; }
  // Where the access number stands in the user data: none for CI-fields
  // whose layout the slave does not know.
  std::optional<size_t> accessPosition() const;

private:
  bool addressed(uint8_t a) const;
  std::vector<uint8_t> requestUd2(const Frame &f);
  std::vector<uint8_t> requestUd1(const Frame &f);
  std::vector<uint8_t> sendUd(const Frame &f);
  bool matchesSelection(const Frame &f) const;
  void write(const Frame &f);
  void writeSecondary(const uint8_t *value, bool msbFirstValue);
  void writeClock(const std::vector<uint8_t> &value, uint8_t dif);
  std::vector<uint8_t> rspUd(uint8_t ci, const std::vector<uint8_t> &data);

  SlaveDescription desc_;
  std::vector<std::vector<uint8_t>> telegrams_;
  SecondaryAddress secondary_;
  uint8_t primary_ = 0;
  uint32_t baud_ = 2400;
  bool selected_ = false;
  // Frame count bit of the last REQ_UD1/REQ_UD2; none after SND_NKE.
  std::optional<bool> lastFcb_;
  size_t current_ = 0; // telegram of the sequence last sent
  std::vector<uint8_t> lastAnswer_;
  uint8_t access_ = 0;
  int rspCount_ = 0; // for the garble fault
};

} // namespace mbus::sim
