// Encodes arbitrary band bytes with both method-30 variants and checks:
// - with room to spare (2 bytes per band byte and a margin) the encoder
//   succeeds, and the strict decoder gives back exactly the band;
// - a capacity of exactly the stream's length gives the same stream, one
//   byte less gives 0, and any other capacity gives 0 or the same stream
//   (one of the three per case, drawn);
// - nothing is stored at or past out + capacity (out ends its allocation,
//   so AddressSanitizer sees the first byte beyond), and the reference
//   buffer, exactly lineBytes bytes, is left all zero;
// - lineBytes 0 or lineTotal below 1 give 0.
// Input: flags, lineBytes, lineTotal, a capacity choice, then the band. The
// band's size is bounded by the input's length (see kBandBytesBase).
#include <cstring>
#include <memory>

#include "reader/band_decoder.h"
#include "compress/band_encoder.h"
#include "fuzz/fuzz_input.h"

namespace {

using pagecolor::Method30Encoder;
using pagecolor::Method30Variant;
using pagecolor_fuzz::FuzzInput;

// Band bytes an input of n bytes may ask for: kBandBytesBase + n x this,
// unless its flags mark it as one of the few large cases.
constexpr size_t kBandBytesBase = 256;
constexpr size_t kBandBytesPerInputByte = 2;
constexpr uint8_t kLargeFlags = 0xF8;

// Exactly size bytes (at least one, so the pointer is a real allocation).
std::unique_ptr<uint8_t[]> Exact(size_t size) { return std::unique_ptr<uint8_t[]>(new uint8_t[size ? size : 1]); }

int32_t Encode(Method30Encoder encoder, const uint8_t* band, int32_t lineBytes, int32_t lineTotal,
               int32_t capacity, std::unique_ptr<uint8_t[]>& out) {
  // The stream is placed at the very end of its block.
  out = Exact(size_t(capacity));
  uint8_t* at = capacity == 0 ? out.get() + 1 : out.get();
  auto reference = Exact(size_t(lineBytes));
  std::memset(reference.get(), 0xA5, size_t(lineBytes));
  const int32_t stored = encoder(band, lineBytes, lineTotal, at, capacity, reference.get());
  FUZZ_CHECK(stored >= 0 && stored <= capacity, stored, capacity);
  for (int32_t i = 0; i < lineBytes; ++i) FUZZ_CHECK(reference[size_t(i)] == 0, i);
  return stored;
}

void CheckVariant(Method30Encoder encoder, Method30Variant variant, const uint8_t* band,
                  int32_t lineBytes, int32_t lineTotal, uint32_t capacityDraw) {
  const size_t rawBytes = size_t(lineBytes) * size_t(lineTotal);
  // Every byte costs at most 13 bits plus its share of mode codes and runs.
  const int32_t roomy = int32_t(2 * rawBytes + 64);
  std::unique_ptr<uint8_t[]> stream;
  const int32_t length = Encode(encoder, band, lineBytes, lineTotal, roomy, stream);
  FUZZ_CHECK(length > 0, length, roomy);

  auto decoded = Exact(rawBytes);
  const pagecolor::Method30DecodeResult result =
      DecodeMethod30(variant, stream.get(), size_t(length), lineBytes, lineTotal, decoded.get());
  if (!result.ok) {
    std::fprintf(stderr, "decoder: %s at %zu\n", result.error, result.errorOffset);
    pagecolor_fuzz::Fail("decoder rejects the encoder's stream", length);
  }
  FUZZ_CHECK(std::memcmp(decoded.get(), band, rawBytes) == 0);

  // One more encode per case, into the exact length, one byte less or any
  // capacity up to a little past the length: each case pays for one bound.
  const uint32_t choice = capacityDraw & 3;
  const int32_t capacity = choice == 0   ? length
                           : choice == 1 ? length - 1
                                         : int32_t((capacityDraw >> 2) % uint32_t(length + 16));
  std::unique_ptr<uint8_t[]> again;
  const int32_t stored = Encode(encoder, band, lineBytes, lineTotal, capacity, again);
  if (capacity < length) {
    FUZZ_CHECK(stored == 0, stored, capacity);
  } else {
    FUZZ_CHECK(stored == length, stored, length);
    FUZZ_CHECK(std::memcmp(again.get(), stream.get(), size_t(length)) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  // Up to 1024 bytes a line and 80 lines: the emitter passes 64 at most, the
  // encoder takes any count.
  int32_t lineBytes = 1 + in.U16() % 1024;
  int32_t lineTotal = 1 + in.Byte() % 80;
  const uint32_t capacityDraw = in.U32();
  size_t restBytes = 0;
  const uint8_t* rest = in.Rest(&restBytes);

  // The band grows with the input and only one flag value in 32 takes
  // the full size, so most cases are small and fast. The width gives way
  // first: the period search needs many lines.
  const size_t budget = (flags & kLargeFlags) == kLargeFlags ? SIZE_MAX
                                                              : kBandBytesBase + kBandBytesPerInputByte * size;
  while (size_t(lineBytes) * size_t(lineTotal) > budget && lineBytes > 1) lineBytes = (lineBytes + 1) / 2;
  while (size_t(lineBytes) * size_t(lineTotal) > budget && lineTotal > 1) lineTotal = (lineTotal + 1) / 2;

  const size_t rawBytes = size_t(lineBytes) * size_t(lineTotal);
  auto band = Exact(rawBytes);
  if (flags & 1) {
    // Repeat the input over the band: long bands with structure.
    if (restBytes) pagecolor_fuzz::Repeat(band.get(), rawBytes, rest, restBytes);
    else std::memset(band.get(), 0, rawBytes);
  } else {
    const size_t copied = restBytes < rawBytes ? restBytes : rawBytes;
    if (copied) std::memcpy(band.get(), rest, copied);
    std::memset(band.get() + copied, (flags & 2) ? 0xFF : 0, rawBytes - copied);
  }

  CheckVariant(pagecolor::encodeLineAligned, Method30Variant::kLineAligned, band.get(), lineBytes,
               lineTotal, capacityDraw);
  CheckVariant(pagecolor::encodeContinuous, Method30Variant::kContinuous, band.get(), lineBytes,
               lineTotal, capacityDraw);

  if (flags & 4) {
    // Calls without lines give 0 and store nothing.
    std::unique_ptr<uint8_t[]> out;
    for (Method30Encoder encoder : {pagecolor::encodeLineAligned, pagecolor::encodeContinuous}) {
      FUZZ_CHECK(Encode(encoder, band.get(), lineBytes, 0, 64, out) == 0);
      FUZZ_CHECK(Encode(encoder, band.get(), lineBytes, -lineTotal, 64, out) == 0);
      uint8_t ref = 0x5A;
      FUZZ_CHECK(encoder(band.get(), 0, lineTotal, out.get(), 64, &ref) == 0);
      FUZZ_CHECK(ref == 0x5A);
    }
  }
  return 0;
}
