// The readout of one slave, the same for every program that reads meters
// (mbus-read, a poller, a health check): a reset to a known frame-count
// state, the selection of a secondary address, and the chain of REQ_UD2 that
// DIF 1Fh asks for, with the telegrams, the findings and the port's events
// as values. Writes nothing: the text and the JSON of a readout are written
// from its result. Runs at the rate in use; the caller sets it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/telegram.h"
#include "common/text_output.h"
#include "decode/json_readout.h"
#include "decode/readout.h"
#include "link/line_timing.h"
#include "link/transactions.h"
#include "netmgmt/secondary_address.h"

namespace mbus {

// The link reset before the first REQ_UD2: SND_NKE (the default), or none
// for meters where a reset has side effects.
enum class LinkReset : uint8_t { none, sndNke };

struct ReadoutOptions {
  LinkReset linkReset = LinkReset::sndNke;
  // SND_UD telegrams after the link reset, each its CI-field and data: an
  // application reset is {50h} or {50h, subcode}.
  std::vector<std::vector<uint8_t>> sendFirst;
  // The most telegrams of one chain that are asked for (MaxTelegrams).
  int maxTelegrams = 16;
};

struct ReadoutTarget {
  bool secondary = false;
  uint8_t primary = 0;      // the address read when not secondary
  SecondaryAddress pattern; // Fh digits and FFh bytes are wildcards
};

inline constexpr uint8_t kApplicationResetCi = 0x50;
inline std::vector<uint8_t> applicationReset(std::optional<uint8_t> subcode = std::nullopt) {
  if (subcode)
    return {kApplicationResetCi, *subcode};
  return {kApplicationResetCi};
}

// True when the pattern has a wildcard digit or byte.
bool hasWildcard(const SecondaryAddress &pattern);

// One answer as the transaction left it.
struct ReadoutAnswer {
  Telegram rx;
  AnswerKind kind = AnswerKind::TimeOut;
  uint8_t frameErrors = 0;
  uint8_t lineErrors = 0;
  bool answerTooLong = false; // cut off by the receiver
  uint64_t bytesDiscarded = 0;
  int64_t answerDelayMicros = -1; // end of the request to the first byte
  std::string text;               // answerText: "TimeOut [3 trie(s)]"
};

enum class ChainEnd : uint8_t {
  whole,       // the last answer did not announce more records
  notSelected, // the selection was not acknowledged: nothing was read
  firstFailed, // the first REQ_UD2 got no clean RSP_UD
  broken,      // a later telegram of the chain did not come cleanly
  limit,       // maxTelegrams telegrams, and the last announced more
};

struct SlaveReadout {
  ReadoutTarget target;
  uint8_t address = 0; // the address of the REQ_UD2: the primary one, or 253
  // A secondary address: the last selection's answer.
  bool selectionSent = false;
  AnswerKind selection = AnswerKind::TimeOut;
  std::string selectionText;
  // The selection reached several slaves: the acknowledgement or the first
  // answer of a wildcard selection was garbled by their collision.
  bool severalAnswer = false;
  // The link reset where sent, and the answer to each of sendFirst.
  std::optional<ReadoutAnswer> linkReset;
  struct Sent {
    uint8_t ciField = 0;
    ReadoutAnswer answer;
  };
  std::vector<Sent> sent;
  // Every REQ_UD2 answer in order; the last of a broken chain is the one
  // that failed.
  std::vector<ReadoutAnswer> answers;
  ChainEnd end = ChainEnd::notSelected;
  // What the port told during the readout, and why it is down at its end.
  std::vector<PortEvent> portEvents;
  std::string portDown;
};

// Reads one slave. A primary address: SND_NKE to it, the SND_UDs of
// sendFirst, then the chain. A secondary address: SND_NKE to 253 reaches
// only the selected slave and deselects it (EN 13757-3), so the reset sits
// between two selections: select, SND_NKE to 253, select again, the SND_UDs
// to 253, then the chain at 253. Each REQ_UD2 after an RSP_UD goes out
// with the FCB toggled (EN 13757-2), which asks for the next telegram.
// result is filled as the readout goes, so that a caller that must end
// early still holds what came.
void readSlave(Link &link, const ReadoutTarget &target, const ReadoutOptions &options,
               SlaveReadout &result);

// The lines of one REQ_UD2 as the REQ_UD2 screen shows them: the request line
// with the answer, the error report of a garbled answer, and the readout of
// a clean RSP_UD.
void writeUd2Answer(TextOutput &out, uint8_t address, const ReadoutAnswer &answer,
                    const Config &config, ReadoutHooks &hooks);
// The request line up to the answer, which the screen shows while it waits,
// and the rest once the answer is in.
void writeUd2Request(TextOutput &out, uint8_t address);
void writeUd2Result(TextOutput &out, const ReadoutAnswer &answer, const Config &config,
                    ReadoutHooks &hooks);
// The answer that the last transaction left in state.
ReadoutAnswer lastAnswer(const LinkState &state, AnswerKind kind);

// The text of a readout: the selection line where it failed, a line for an
// SND_UD that was not acknowledged, each telegram of the chain as
// writeUd2Answer shows it, and a line for several slaves, a chain cut short
// and a chain stopped at its limit.
void writeSlaveReadout(TextOutput &out, const SlaveReadout &readout, const Config &config,
                       ReadoutHooks &hooks);

// The readout for the JSON writer: its answers (a chain without the answer
// that broke it) and the findings as errors. It points into readout, which
// must outlive it.
JsonReadout jsonReadoutOf(const SlaveReadout &readout, std::string source);

// The texts of the frame errors of an answer, "answer too long" last where
// the receiver cut it off.
std::vector<std::string_view> frameErrorTexts(const ReadoutAnswer &answer);

inline constexpr std::string_view kSeveralSlavesText = "several slaves answer";

} // namespace mbus
