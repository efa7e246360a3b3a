/*
 * Splits off a rate after "@", then takes the rest as a primary address of one to three digits or
 * as 16 hexadecimal digits, and stops at the first part that does not fit.
 */
#include "netmgmt/address_text.h"

#include <algorithm>
#include <cctype>

#include "common/config.h"
#include "common/hex.h"

namespace mbus {

std::optional<AddressText> parseAddressText(std::string arg, int maxPrimary, std::string *why) {
  // The reason is written just on refusal, so *why keeps its old content when parsing succeeds.
  auto refuse = [why](std::string reason) -> std::optional<AddressText> {
    if (why)
      *why = std::move(reason);
    return std::nullopt;
  };
  auto digits = [](const std::string &s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  AddressText a;
  std::string rateSuffix;
  if (const size_t at = arg.find('@'); at != std::string::npos) {
    const std::string rate = arg.substr(at + 1);
    // The tests for length and digits come first because std::stoul throws on text without a
    // number. The search starts at the second table entry, so the first is not accepted as a rate.
    const bool standard = !rate.empty() && rate.size() <= 5 && digits(rate) &&
                          std::find(kStandardRates.begin() + 1, kStandardRates.end(),
                                    std::stoul(rate)) != kStandardRates.end();
    if (!standard)
      return refuse("the rate after @ must be a standard rate (300, 600, ... 38400)");
    a.rate = static_cast<uint16_t>(std::stoul(rate));
    rateSuffix = "@" + std::to_string(a.rate);
    arg.resize(at);
  }
  // Three digits at most keep std::stoi in range. Leading zeros vanish from the text: "008@9600"
  // becomes "8@9600".
  if (!arg.empty() && arg.size() <= 3 && digits(arg)) {
    const int n = std::stoi(arg);
    if (n > maxPrimary)
      return refuse("a primary address is 0.." + std::to_string(maxPrimary));
    a.primary = static_cast<uint8_t>(n);
    a.text = std::to_string(n) + rateSuffix;
    return a;
  }
  if (arg.size() != 16 ||
      !std::all_of(arg.begin(), arg.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return refuse(arg + " is no address (0.." + std::to_string(maxPrimary) +
                  ", or 16 hexadecimal digits)");
  a.secondary = true;
  for (char c : arg)
    a.text.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  // Counts in bytes, so byteAt(4) reads characters 8 and 9.
  auto byteAt = [&a](size_t i) {
    return typedHexToByte(std::string_view(a.text).substr(2 * i, 2));
  };
  for (size_t i = 0; i < 4; ++i)
    a.pattern.idNumber[i] = byteAt(i);
  a.pattern.manufacturer = {byteAt(4), byteAt(5)};
  a.pattern.version = byteAt(6);
  a.pattern.medium = byteAt(7);
  a.text += rateSuffix;
  return a;
}

} // namespace mbus
