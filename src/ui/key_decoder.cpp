#include "ui/key_decoder.h"

#include <array>

#include "common/cp437.h"

namespace mbus {

namespace {

constexpr uint8_t kEsc = 0x1B;
// Long enough for every key sequence of the common terminals; anything longer
// is not a key (a report or a paste gone wrong) and is dropped.
constexpr size_t kMaxSequence = 16;

// Scan codes of a US PC keyboard for the printable ASCII characters.
constexpr std::array<uint8_t, 95> kAsciiScan = [] {
  std::array<uint8_t, 95> t{};
  auto set = [&t](const char *chars, uint8_t scan) {
    for (; *chars; ++chars)
      t[static_cast<size_t>(*chars - 0x20)] = scan;
  };
  set(" ", 0x39);
  const char *row1 = "1234567890-=";
  const char *row1s = "!@#$%^&*()_+";
  for (uint8_t i = 0; i < 12; ++i) {
    t[static_cast<size_t>(row1[i] - 0x20)] = static_cast<uint8_t>(0x02 + i);
    t[static_cast<size_t>(row1s[i] - 0x20)] = static_cast<uint8_t>(0x02 + i);
  }
  const char *rows[] = {"qwertyuiop[]", "asdfghjkl;'", "zxcvbnm,./"};
  const char *shifted[] = {"QWERTYUIOP{}", "ASDFGHJKL:\"", "ZXCVBNM<>?"};
  const uint8_t first[] = {0x10, 0x1E, 0x2C};
  for (int r = 0; r < 3; ++r)
    for (uint8_t i = 0; rows[r][i]; ++i) {
      t[static_cast<size_t>(rows[r][i] - 0x20)] = static_cast<uint8_t>(first[r] + i);
      t[static_cast<size_t>(shifted[r][i] - 0x20)] = static_cast<uint8_t>(first[r] + i);
    }
  set("`~", 0x29);
  set("\\|", 0x2B);
  return t;
}();

constexpr uint16_t kUp = 0x4800, kDown = 0x5000, kLeft = 0x4B00, kRight = 0x4D00;
constexpr uint16_t kHome = 0x4700, kEnd = 0x4F00, kPgUp = 0x4900, kPgDn = 0x5100;
constexpr uint16_t kIns = 0x5200, kDel = 0x5300, kEnter = 0x1C0D;

struct FinalKey {
  uint8_t final;
  uint16_t key;
};

// The cursor keys: the same final characters after ESC O and ESC [.
constexpr FinalKey kCursorFinals[] = {{'A', kUp},   {'B', kDown}, {'C', kRight},
                                      {'D', kLeft}, {'H', kHome}, {'F', kEnd}};

// The rest of ESC O x: F1-F4, and the keypad in application keypad mode
// (digits as with Num Lock on).
constexpr FinalKey kSs3Finals[] = {
    {'P', 0x3B00}, {'Q', 0x3C00}, {'R', 0x3D00}, {'S', 0x3E00}, {'M', kEnter},
    {'p', 0x5230}, {'q', 0x4F31}, {'r', 0x5032}, {'s', 0x5133}, {'t', 0x4B34},
    {'u', 0x4C35}, {'v', 0x4D36}, {'w', 0x4737}, {'x', 0x4838}, {'y', 0x4939},
    {'n', 0x532E}, {'j', 0x372A}, {'k', 0x4E2B}, {'m', 0x4A2D}, {'o', 0x352F},
};

// The key of final in rows, 0 when it has none.
template <size_t N> uint16_t keyOfFinal(const FinalKey (&rows)[N], uint8_t final) {
  for (const FinalKey &r : rows)
    if (r.final == final)
      return r.key;
  return 0;
}

// ESC O x: cursor keys in application mode, F1-F4 and the keypad.
uint16_t ss3Key(uint8_t final) {
  if (uint16_t k = keyOfFinal(kCursorFinals, final))
    return k;
  return keyOfFinal(kSs3Finals, final);
}

// ESC [ params final: the first parameter selects the key for '~'; further
// parameters (modifiers) are ignored.
uint16_t csiKey(const std::string &params, uint8_t final) {
  if (!params.empty() && (params[0] < '0' || params[0] > '9'))
    return 0; // private sequences (mouse, reports) are no keys
  int n = 0;
  for (char c : params) {
    if (c < '0' || c > '9')
      break;
    n = n * 10 + (c - '0');
    if (n > 1000)
      return 0;
  }
  if (uint16_t k = keyOfFinal(kCursorFinals, final))
    return k;
  switch (final) {
  case 'Z':
    return 0x0F00; // Shift+Tab
  case '~':
    switch (n) {
    case 1:
    case 7:
      return kHome;
    case 4:
    case 8:
      return kEnd;
    case 2:
      return kIns;
    case 3:
      return kDel;
    case 5:
      return kPgUp;
    case 6:
      return kPgDn;
    case 11:
      return 0x3B00;
    case 12:
      return 0x3C00;
    case 13:
      return 0x3D00;
    case 14:
      return 0x3E00;
    case 15:
      return 0x3F00;
    case 17:
      return 0x4000;
    case 18:
      return 0x4100;
    case 19:
      return 0x4200;
    case 20:
      return 0x4300;
    case 21:
      return 0x4400;
    case 23:
      return 0x8500;
    case 24:
      return 0x8600;
    default:
      return 0;
    }
  default:
    return 0;
  }
}

} // namespace

uint16_t asciiKey(uint8_t ch) {
  if (ch < 0x20 || ch > 0x7E)
    return ch;
  return static_cast<uint16_t>(kAsciiScan[ch - 0x20] << 8 | ch);
}

void KeyDecoder::clear() {
  held_.clear();
  overlong_ = false;
  utf8Left_ = 0;
  keys_.clear();
}

uint16_t KeyDecoder::popKey() {
  if (keys_.empty())
    return 0;
  uint16_t k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::sequenceDone(uint16_t code) {
  held_.clear();
  overlong_ = false;
  if (code != 0)
    emit(code);
}

void KeyDecoder::timeout() {
  if (held_.size() == 1 && static_cast<uint8_t>(held_[0]) == kEsc)
    emit(0x011B);
  held_.clear();
  utf8Left_ = 0;
  overlong_ = false;
}

void KeyDecoder::feed(uint8_t b) {
  if (utf8Left_ > 0) {
    if ((b & 0xC0) == 0x80) {
      held_ += static_cast<char>(b);
      if (--utf8Left_ == 0) {
        std::string ch = utf8ToCp437(held_);
        held_.clear();
        if (!ch.empty())
          emit(static_cast<uint8_t>(ch[0]));
      }
      return;
    }
    // A character cut short: drop it and take this byte on its own.
    held_.clear();
    utf8Left_ = 0;
  }
  if (!held_.empty()) {
    if (held_.size() == 1) {
      if (b == '[' || b == 'O') {
        held_ += static_cast<char>(b);
        return;
      }
      // Esc followed by an ordinary key (Alt+key or two quick keys): the Esc
      // stands alone.
      emit(0x011B);
      held_.clear();
      if (b == kEsc) {
        held_ += static_cast<char>(b);
        return;
      }
    } else if (held_[1] == 'O') {
      sequenceDone(ss3Key(b));
      return;
    } else if (held_ == "\x1b[[") {
      // The Linux console's F1-F5.
      sequenceDone(b >= 'A' && b <= 'E' ? static_cast<uint16_t>((0x3B + b - 'A') << 8) : 0);
      return;
    } else if (held_.size() == 2 && b == '[') {
      held_ += static_cast<char>(b);
      return;
    } else if (b >= 0x20 && b <= 0x3F) {
      // A sequence too long for a key is swallowed up to its final byte.
      if (held_.size() < kMaxSequence)
        held_ += static_cast<char>(b);
      else
        overlong_ = true;
      return;
    } else if (b >= 0x40 && b <= 0x7E) {
      std::string params = held_.substr(2);
      sequenceDone(overlong_ ? 0 : csiKey(params, b));
      return;
    } else {
      held_.clear(); // a control byte breaks the sequence; it counts itself
      overlong_ = false;
    }
  }
  if (b == kEsc) {
    held_ = static_cast<char>(b);
  } else if (b == 0x0D || b == 0x0A) {
    emit(kEnter);
  } else if (b == 0x08 || b == 0x7F) {
    emit(0x0E08);
  } else if (b == 0x09) {
    emit(0x0F09);
  } else if (b >= 0x01 && b <= 0x1A) {
    // Ctrl+letter: the letter's scan code with the control character.
    emit(static_cast<uint16_t>((asciiKey(static_cast<uint8_t>('a' + b - 1)) & 0xFF00) | b));
  } else if (b >= 0x1C && b <= 0x1F) {
    static constexpr char kCtrl[] = "\\]^_";
    emit(static_cast<uint16_t>((asciiKey(static_cast<uint8_t>(kCtrl[b - 0x1C])) & 0xFF00) | b));
  } else if (b >= 0x20 && b <= 0x7E) {
    emit(asciiKey(b));
  } else if (b >= 0xC2 && b <= 0xF4) {
    held_ = static_cast<char>(b);
    utf8Left_ = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  }
  // 00h and stray bytes of malformed UTF-8 are no keys.
}

} // namespace mbus
