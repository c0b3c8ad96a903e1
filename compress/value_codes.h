// The value codes shared by literal differences and run-length chunks: for
// every signed byte value, its magnitude category's prefix code followed by
// the category's extra bits, as one code to OR into the bit accumulator.
#ifndef PAGECOLOR_COMPRESS_VALUE_CODES_H
#define PAGECOLOR_COMPRESS_VALUE_CODES_H

#include <cstdint>

namespace pagecolor {

// Indexed by the value's byte (value modulo 256). Each entry holds the code
// bits, first emitted bit lowest, in bits 0 to 15 and the code length (2 to
// 13) in bits 16 to 23.
extern const uint32_t kValueCodes[256];

constexpr uint32_t ValueCodeBits(uint32_t entry) { return entry & 0xFFFFu; }
constexpr uint32_t ValueCodeLength(uint32_t entry) { return entry >> 16; }

// Ends a literal run; it codes no value.
constexpr uint32_t kEscapeCodeBits = 0x7F;
constexpr uint32_t kEscapeCodeLength = 7;

}  // namespace pagecolor

#endif
