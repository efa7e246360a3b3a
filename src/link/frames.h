// Link-layer frames as the master builds and accepts them (EN 13757-2): the
// short and long request frames, and the check that classifies an answer and
// sets the frame-error flags.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/telegram.h"

namespace mbus {

// frameErrors bits.
namespace frameerr {
inline constexpr uint8_t InvalidStart = 0x01;
inline constexpr uint8_t UnequalLength = 0x02;
inline constexpr uint8_t InvalidSecondStart = 0x04;
inline constexpr uint8_t InvalidCField = 0x08;
inline constexpr uint8_t WrongLength = 0x10;
inline constexpr uint8_t WrongChecksum = 0x20;
inline constexpr uint8_t WrongStop = 0x40;
inline constexpr uint8_t UartFirstByte = 0x80; // no text
} // namespace frameerr

// 10h C A CS 16h.
void buildShortFrame(Telegram &tx, uint8_t cField, uint8_t address);
// 68h L L 68h C A CI data CS 16h around the dataLength bytes that the caller
// has put at positions 8 onward.
void buildLongFrame(Telegram &tx, uint8_t cField, uint8_t address, uint8_t ciField,
                    uint8_t dataLength);

// Whether rx is one whole frame and nothing more: E5h alone, a short frame
// (10h C A CS 16h) or a long one whose two length fields, second start
// character, checksum and stop character are right. No byte that belongs to
// it can still be on its way.
bool isCompleteFrame(const Telegram &rx);

// Classifies rx and sets bits in frameErrors (never clears them).
AnswerKind checkAnswer(const Telegram &rx, bool userBreak, uint8_t &frameErrors);

// What the error report and the JSON add to the frame errors of an answer
// that the receiver cut off (LinkState::answerTooLong).
inline constexpr std::string_view kAnswerTooLong = "answer too long";

// Texts of frameErrors bits 0..6 and of lineErrors bits 1..4 (24 characters);
// other bits give "".
std::string_view frameErrorText(int bit);
std::string_view lineErrorText(int bit);

} // namespace mbus
