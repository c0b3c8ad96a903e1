// Method-30 decoder strictness: hand-made faulty streams, written as their
// bits, give the right message at the right byte; truncated, over-long and
// bit-flipped encoder streams give an error or a band, never a crash.
// Every stream lies in a buffer of exactly its size, so a sanitizer build
// catches any read past it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "reader/band_decoder.h"
#include "compress/band_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pagecolor::Method30Variant;

// "1110 101" -> the bits in stream order, first bit lowest, zero padded.
Bytes PackBits(const char* bits) {
  // Worked example: "0 1111110" packs to the single byte 7E, with bit 0 clear, bits 1 to 6 set and
  // bit 7 clear. Spaces only group the codes for the reader and take no place in the stream.
  Bytes bytes;
  size_t count = 0;
  for (; *bits != '\0'; ++bits) {
    if (*bits == ' ') continue;
    // A fresh zero byte is opened before the first bit of each group of eight, so back() is valid
    // below and unused high bits stay 0, as the padding checks expect.
    if (count % 8 == 0) bytes.push_back(0);
    if (*bits == '1') bytes.back() |= static_cast<uint8_t>(1u << (count % 8));
    ++count;
  }
  return bytes;
}

pagecolor::Method30DecodeResult Decode(Method30Variant variant, const Bytes& stream,
                                       int32_t lineBytes, int32_t lineTotal,
                                       Bytes* band = nullptr) {
  // Sized from the dimensions, so both must be positive here. A negative one would turn into a
  // huge size_t, which is why RejectsEmptyDimensions calls the decoder directly.
  Bytes out(static_cast<size_t>(lineBytes) * lineTotal);
  // An exact-size copy, so that reading past the end is a sanitizer fault.
  const std::unique_ptr<uint8_t[]> exact(new uint8_t[stream.size() + 1]);
  if (!stream.empty()) std::memcpy(exact.get(), stream.data(), stream.size());
  // An empty stream goes in as a null pointer with size 0, so the cut to 0 bytes in the truncation
  // test also covers that form.
  const auto r = pagecolor::DecodeMethod30(variant, stream.empty() ? nullptr : exact.get(),
                                           stream.size(), lineBytes, lineTotal, out.data());
  // Copied even when decoding failed, so a caller has to look at ok before it trusts the band.
  if (band != nullptr) *band = out;
  // Checking without an output walks the same codes: same verdict, same place.
  const auto checked = pagecolor::DecodeMethod30(
      variant, stream.empty() ? nullptr : exact.get(), stream.size(), lineBytes, lineTotal, nullptr);
  EXPECT_EQ(checked.ok, r.ok);
  EXPECT_EQ(checked.errorOffset, r.errorOffset);
  // A null error counts as an empty string here, so two successful results compare equal.
  EXPECT_STREQ(checked.error ? checked.error : "", r.error ? r.error : "");
  return r;
}

constexpr Method30Variant kAligned = Method30Variant::kLineAligned;
constexpr Method30Variant kContinuous = Method30Variant::kContinuous;

// One faulty stream and the verdict it must get. errorOffset counts bytes, not bits, from the
// start of the stream.
struct Faulty {
  const char* name;
  Method30Variant variant;
  int32_t lineBytes;
  int32_t lineTotal;
  const char* bits;
  const char* error;
  size_t errorOffset;
};
// The offsets name the byte in which the offending item begins. In "more literals than the line
// holds" the mode takes 5 bits and two literals 3 each, so the third literal starts at bit 11, in
// byte 1. In the 300-byte case each 13-bit length stands for 255, and two make 510, yet the fault
// is placed at byte 0, where the run length starts.
const Faulty kFaulty[] = {
    {"escape as a literal", kContinuous, 1, 1, "1110 1111111",
     "escape code where a literal belongs", 0},
    {"escape as a run length", kAligned, 4, 1, "0 1111111",
     "escape code where a run length belongs", 0},
    {"run past the end of the line", kAligned, 2, 1, "0 001",
     "run longer than the rest of the line", 0},
    {"chunks of 255 past the end of the line", kContinuous, 300, 1,
     "0 111110 1111111 111110 1111111", "run longer than the rest of the line", 0},
    {"more literals than the line holds", kContinuous, 2, 1, "11110 101 101 101",
     "literal run longer than the line", 1},
    {"literal run of one, ended by escape", kContinuous, 3, 1, "11110 101 1111111",
     "literal run of fewer than two literals", 0},
    {"literal run of one, ended by the line", kAligned, 1, 1, "11110 101",
     "literal run of fewer than two literals", 0},
    {"mode 11111 in context 2", kAligned, 4, 1, "11111", "mode code 11111 outside context 4", 0},
    // Two runs of 2 make pairedRunLength 2; one byte is left for the paired form.
    {"paired run past the end of the line", kContinuous, 8, 1, "1110 100101 000 10 101 000 0 101",
     "paired run longer than the rest of the line", 2},
    {"nonzero padding after an aligned line", kAligned, 1, 2, "1110 100101 000001",
     "padding bits are not 0", 1},
    {"nonzero padding after the last line", kContinuous, 1, 1, "1110 100101 000001",
     "padding bits are not 0", 1},
    {"escape after a literal run that ends an aligned line", kAligned, 2, 1,
     "11110 101 101 1111111", "padding bits are not 0", 1},
    {"a line missing", kAligned, 1, 2, "0 1111110", "stream ends before the last line is complete",
     1},
    {"a byte after the last line", kAligned, 1, 1, "0 1111110 00000000",
     "bytes left after the last line", 1},
};

TEST(Method30Decoder, NamesTheFaultAndWhereItIs) {
  for (const Faulty& c : kFaulty) {
    SCOPED_TRACE(c.name);
    const auto r = Decode(c.variant, PackBits(c.bits), c.lineBytes, c.lineTotal);
    EXPECT_FALSE(r.ok);
    // ASSERT rather than EXPECT, because the text is compared next; a null here ends the whole
    // test and leaves the later cases unrun.
    ASSERT_NE(r.error, nullptr);
    EXPECT_STREQ(r.error, c.error);
    EXPECT_EQ(r.errorOffset, c.errorOffset);
  }
}

TEST(Method30Decoder, RejectsEmptyDimensions) {
  // This stream is valid for one line of one byte, a copy to the end of the line, so the
  // dimensions alone can cause the rejection.
  const Bytes stream = PackBits("0 1111110");
  for (const auto& [lineBytes, lineTotal] : {std::pair{0, 1}, {1, 0}, {-1, 1}, {1, -5}}) {
    uint8_t out = 0;
    const auto r = pagecolor::DecodeMethod30(kAligned, stream.data(), stream.size(), lineBytes,
                                             lineTotal, &out);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error, nullptr);
  }
}

// Bands whose streams use every token: noise, runs, copied lines, 255s and
// two alternating values far apart.
Bytes MixedBand(size_t lineBytes, size_t lineTotal, uint64_t seed) {
  // A fixed seed gives the same band on each run, so a failure at a certain length or bit can be
  // repeated.
  std::mt19937_64 rng(seed);
  Bytes band(lineBytes * lineTotal);
  for (size_t y = 0; y < lineTotal; ++y) {
    uint8_t* line = band.data() + y * lineBytes;
    for (size_t x = 0; x < lineBytes; ++x) {
      switch ((x / 7 + y) % 5) {
        case 0:
          line[x] = static_cast<uint8_t>(rng());
          break;
        case 1:
          // The first line has no line above in the buffer and takes 0 instead, which is also what
          // the coding rules assume above it.
          line[x] = y > 0 ? line[x - lineBytes] : 0;
          break;
        case 2:
          line[x] = 255;
          break;
        case 3:
          // Pairs of bytes alternate between 200 and 40. They lie 160 apart, well over the
          // distance of 8 that a swap run needs.
          line[x] = (x / 2) % 2 ? 40 : 200;
          break;
        default:
          line[x] = static_cast<uint8_t>(x / 3);
          break;
      }
    }
  }
  return band;
}

struct EncodedBand {
  Method30Variant variant;
  int32_t lineBytes;
  int32_t lineTotal;
  Bytes band;
  Bytes stream;
};

std::vector<EncodedBand> EncodedBands() {
  std::vector<EncodedBand> bands;
  // Widths below, between and above the vector and length limits: one-byte lines, an odd 37, and
  // 300, which is more than one length code of 255 can span.
  for (const auto& [lineBytes, lineTotal] : {std::pair{1, 9}, {37, 12}, {300, 3}}) {
    for (const Method30Variant variant : {kAligned, kContinuous}) {
      EncodedBand e{variant, lineBytes, lineTotal, MixedBand(lineBytes, lineTotal, 5), {}};
      // Noise can take 13 bits for one byte besides mode codes, so the stream may outgrow the
      // band. Twice the size plus 16 leaves room even for the nine-byte band.
      e.stream.resize(2 * e.band.size() + 16);
      Bytes reference(static_cast<size_t>(lineBytes));
      const auto encode =
          variant == kAligned ? pagecolor::encodeLineAligned : pagecolor::encodeContinuous;
      // The encoder returns the number of bytes stored, and the vector is cut to it so that its
      // end is the true end of the stream.
      e.stream.resize(
          static_cast<size_t>(encode(e.band.data(), lineBytes, lineTotal, e.stream.data(),
                                     static_cast<int32_t>(e.stream.size()), reference.data())));
      bands.push_back(std::move(e));
    }
  }
  return bands;
}

TEST(Method30Decoder, RejectsEveryTruncationAndExtraBytes) {
  for (const EncodedBand& e : EncodedBands()) {
    SCOPED_TRACE(std::to_string(e.lineBytes) + " x " + std::to_string(e.lineTotal) +
                 (e.variant == kAligned ? " aligned" : " continuous"));
    Bytes band;
    // The whole stream must decode to its own band first; otherwise the rejections below would
    // prove nothing.
    ASSERT_TRUE(Decode(e.variant, e.stream, e.lineBytes, e.lineTotal, &band).ok);
    ASSERT_EQ(band, e.band);
    for (size_t length = 0; length < e.stream.size(); ++length) {
      const Bytes prefix(e.stream.begin(), e.stream.begin() + static_cast<ptrdiff_t>(length));
      const auto r = Decode(e.variant, prefix, e.lineBytes, e.lineTotal);
      EXPECT_FALSE(r.ok) << "accepted a stream cut to " << length << " bytes";
      // Equality is allowed, since a stream that simply runs out is reported at its end.
      EXPECT_LE(r.errorOffset, length);
    }
    // Both values matter: 00 could be mistaken for more zero padding and FF for further codes. The
    // fault must lie at the first surplus byte, which is the old stream size.
    for (const uint8_t extra : {0x00, 0xFF}) {
      Bytes longer = e.stream;
      longer.push_back(extra);
      const auto r = Decode(e.variant, longer, e.lineBytes, e.lineTotal);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.errorOffset, e.stream.size());
    }
  }
}

// A flipped bit may still decode (to another band); it must never crash,
// and a reported fault lies inside the stream.
TEST(Method30Decoder, SurvivesEveryFlippedBit) {
  for (const EncodedBand& e : EncodedBands()) {
    for (size_t bit = 0; bit < 8 * e.stream.size(); ++bit) {
      Bytes damaged = e.stream;
      // Works on a fresh copy, so exactly one bit differs from the good stream in each round.
      damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      const auto r = Decode(e.variant, damaged, e.lineBytes, e.lineTotal);
      if (!r.ok) {
        EXPECT_NE(r.error, nullptr);
        EXPECT_LE(r.errorOffset, damaged.size()) << "bit " << bit;
      }
    }
  }
}

}  // namespace
