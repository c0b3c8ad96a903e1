// Runs the strict method-30 decoder alone on arbitrary streams. It must give
// an error or a band, never read outside the stream nor write outside the
// band (both are exact-size allocations). An error carries a message and an
// offset inside the stream. A band it accepts is checked by encoding it
// again with the same variant: that stream must decode to the same band.
// Checking without an output must give the same verdict, fault and offset.
// Input: flags, lineBytes, lineTotal, then the stream.
#include <cstring>
#include <memory>

#include "reader/band_decoder.h"
#include "compress/band_encoder.h"
#include "fuzz/fuzz_input.h"

namespace {

std::unique_ptr<uint8_t[]> Exact(size_t size) { return std::unique_ptr<uint8_t[]>(new uint8_t[size ? size : 1]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pagecolor_fuzz::FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  const auto variant = (flags & 1) ? pagecolor::Method30Variant::kContinuous
                                   : pagecolor::Method30Variant::kLineAligned;
  // Wide lines are cheap to decode: one code can fill the rest of a line.
  const int32_t lineBytes = 1 + in.U16() % 4096;
  const int32_t lineTotal = 1 + in.Byte() % 80;
  size_t streamBytes = 0;
  const uint8_t* rest = in.Rest(&streamBytes);
  auto stream = Exact(streamBytes);
  if (streamBytes) std::memcpy(stream.get(), rest, streamBytes);
  // An empty stream is passed as the end of a block, so no byte is readable.
  const uint8_t* at = streamBytes ? stream.get() : stream.get() + 1;

  const size_t rawBytes = size_t(lineBytes) * size_t(lineTotal);
  auto band = Exact(rawBytes);
  const pagecolor::Method30DecodeResult result =
      DecodeMethod30(variant, at, streamBytes, lineBytes, lineTotal, band.get());
  const pagecolor::Method30DecodeResult checked =
      DecodeMethod30(variant, at, streamBytes, lineBytes, lineTotal, nullptr);
  FUZZ_CHECK(checked.ok == result.ok && checked.errorOffset == result.errorOffset);
  FUZZ_CHECK((checked.error == nullptr) == (result.error == nullptr));
  if (!result.ok) {
    FUZZ_CHECK(std::strcmp(checked.error, result.error) == 0);
    FUZZ_CHECK(result.error != nullptr && result.error[0] != '\0');
    FUZZ_CHECK(result.errorOffset <= streamBytes, (long long)result.errorOffset, (long long)streamBytes);
    return 0;
  }

  const pagecolor::Method30Encoder encoder =
      (flags & 1) ? pagecolor::encodeContinuous : pagecolor::encodeLineAligned;
  const int32_t capacity = int32_t(2 * rawBytes + 64);
  auto again = Exact(size_t(capacity));
  auto reference = Exact(size_t(lineBytes));
  const int32_t length = encoder(band.get(), lineBytes, lineTotal, again.get(), capacity, reference.get());
  FUZZ_CHECK(length > 0, length);
  auto redecoded = Exact(rawBytes);
  FUZZ_CHECK(DecodeMethod30(variant, again.get(), size_t(length), lineBytes, lineTotal, redecoded.get()).ok);
  FUZZ_CHECK(std::memcmp(redecoded.get(), band.get(), rawBytes) == 0);
  return 0;
}
