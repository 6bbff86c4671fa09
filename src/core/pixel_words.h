// Eight pixels of a grey picture as one 64-bit word, pixel k in byte k (bits
// 8k to 8k + 7) whatever the machine's byte order. Written out byte by byte,
// so that the compiler makes each a single load or store on a little-endian
// machine.
#pragma once

#include <cstdint>

namespace kestrel {

inline uint64_t Load8(const uint8_t* p) {
  return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24 |
         uint64_t{p[4]} << 32 | uint64_t{p[5]} << 40 | uint64_t{p[6]} << 48 | uint64_t{p[7]} << 56;
}

inline void Store8(uint8_t* p, uint64_t word) {
  p[0] = static_cast<uint8_t>(word);
  p[1] = static_cast<uint8_t>(word >> 8);
  p[2] = static_cast<uint8_t>(word >> 16);
  p[3] = static_cast<uint8_t>(word >> 24);
  p[4] = static_cast<uint8_t>(word >> 32);
  p[5] = static_cast<uint8_t>(word >> 40);
  p[6] = static_cast<uint8_t>(word >> 48);
  p[7] = static_cast<uint8_t>(word >> 56);
}

}  // namespace kestrel
