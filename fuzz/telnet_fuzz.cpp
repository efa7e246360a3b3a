// Bytes from a hostile gateway through the Telnet decoder and the option
// negotiation, fed whole and cut into pieces that the input's first byte
// chooses: the same line data and events either way, no subnegotiation
// held past its bound, and no more answers than requests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/telnet_codec.h"

namespace {

using mbus::telnet::Decoder;
using mbus::telnet::Event;

struct Result {
  std::vector<uint8_t> data;
  std::vector<Event> events;
};

void check(const Decoder &decoder, const Result &r, size_t fed) {
  if (decoder.held() > mbus::telnet::kMaxSubnegotiation || r.data.size() > fed)
    __builtin_trap();
  for (const Event &e : r.events)
    if (e.value.size() + 2 > mbus::telnet::kMaxSubnegotiation)
      __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  // The first byte sets the piece length (1 to 16 bytes, then growing), so
  // that commands are cut at every point.
  const size_t piece = (data[0] & 0x0F) + 1;
  const bool growing = (data[0] & 0x10) != 0;
  const uint8_t *stream = data + 1;
  const size_t n = size - 1;

  Result whole;
  Decoder one;
  one.feed(stream, n, whole.data, whole.events);
  check(one, whole, n);

  Result split;
  Decoder cut;
  size_t at = 0, len = piece;
  while (at < n) {
    const size_t take = len < n - at ? len : n - at;
    cut.feed(stream + at, take, split.data, split.events);
    at += take;
    check(cut, split, at);
    if (growing)
      len += piece;
  }
  if (split.data != whole.data || split.events != whole.events)
    __builtin_trap();

  // Each request gets at most one answer of three bytes.
  mbus::telnet::Negotiator negotiator;
  std::vector<uint8_t> out;
  negotiator.start(out);
  size_t requests = 0;
  for (const Event &e : whole.events) {
    if (e.kind != Event::Kind::Negotiation)
      continue;
    const size_t before = out.size();
    negotiator.handle(e.verb, e.option, out);
    if (out.size() - before > 3)
      __builtin_trap();
    ++requests;
  }
  (void)requests;
  return 0;
}
