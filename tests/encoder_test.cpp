// Method-30 encoder: known streams byte for byte, a bit-at-a-time
// model of the coding rules against the fast encoder on generated bands,
// round trips through the independent decoder, the capacity and
// reference-buffer contracts, and every built level of the run scans, both
// alone and as the kernel's entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reader/band_decoder.h"
#include "compress/band_encoder.h"
#include "compress/byte_scans.h"
#include "compress/simd.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pagecolor::Method30Variant;

// "0A 2*FF 05" -> 0A FF FF 05: hexadecimal bytes, N*HH repeats HH N times.
Bytes ParseBytes(const std::string& text) {
  Bytes bytes;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    size_t count = 1;
    const size_t star = word.find('*');
    if (star != std::string::npos) {
      // The count is decimal while the byte is hexadecimal: "255*00" means 255 zero bytes, and
      // "6*05" six bytes of 05.
      count = std::stoul(word.substr(0, star));
      word = word.substr(star + 1);
    }
    bytes.insert(bytes.end(), count, static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
  }
  return bytes;
}

// One coding variant with its two encoder entries and the matching decoder setting. The continuous
// flag steers ModelEncode and must agree with decoderVariant, or the model and the decoder would
// follow different rules.
struct Variant {
  const char* name;
  pagecolor::Method30Encoder encode;
  pagecolor::Method30StridedEncoder encodeStrided;
  Method30Variant decoderVariant;
  bool continuous;
};
const Variant kVariants[] = {
    {"lineAligned", pagecolor::encodeLineAligned, pagecolor::encodeLineAlignedStrided,
     Method30Variant::kLineAligned, false},
    {"continuous", pagecolor::encodeContinuous, pagecolor::encodeContinuousStrided,
     Method30Variant::kContinuous, true},
};

constexpr size_t kGuardBytes = 64;
// Neither fill value is 0, so a cleared reference byte can be told from an untouched one, and a
// stray zero in a guard shows up.
constexpr uint8_t kOutFill = 0xA5;
constexpr uint8_t kReferenceFill = 0x5A;

// Encodes into a buffer of exactly capacity bytes followed by a guard, with
// a reference buffer that also has a guard, and checks that neither guard
// was touched and that the reference line was cleared. A rowStride other
// than 0 takes the strided entry.
Bytes Encode(const Variant& v, const Bytes& band, int32_t lineBytes, int32_t lineTotal,
             int32_t capacity, int32_t* result = nullptr, ptrdiff_t rowStride = 0) {
  // A negative capacity leaves just the guard, so storing even one byte would be noticed.
  Bytes out(static_cast<size_t>(std::max(capacity, 0)) + kGuardBytes, kOutFill);
  Bytes reference(static_cast<size_t>(lineBytes) + kGuardBytes, kReferenceFill);
  const int32_t r =
      rowStride == 0 ? v.encode(band.data(), lineBytes, lineTotal, out.data(), capacity,
                                reference.data())
                     : v.encodeStrided(band.data(), rowStride, lineBytes, lineTotal, out.data(),
                                       capacity, reference.data());
  // The result must lie between 0 and the capacity; 0 is how the encoder says that the stream did
  // not fit.
  EXPECT_GE(r, 0);
  EXPECT_LE(r, std::max(capacity, 0));
  EXPECT_TRUE(std::all_of(out.end() - kGuardBytes, out.end(), [](uint8_t b) {
    return b == kOutFill;
  })) << "stored at or past out + capacity";
  // Checked whatever the result was, since the reference line has to be cleared after a failed
  // call too.
  EXPECT_TRUE(std::all_of(reference.begin(), reference.begin() + lineBytes, [](uint8_t b) {
    return b == 0;
  })) << "reference line not cleared";
  EXPECT_TRUE(std::all_of(reference.begin() + lineBytes, reference.end(), [](uint8_t b) {
    return b == kReferenceFill;
  })) << "written past the reference line";
  if (result != nullptr) *result = r;
  // Cuts off the guard and the unused room. A failed call therefore returns an empty vector, and a
  // caller that wants to check the code itself passes result.
  out.resize(static_cast<size_t>(r));
  return out;
}

Bytes Decode(const Variant& v, const Bytes& stream, int32_t lineBytes, int32_t lineTotal) {
  Bytes out(static_cast<size_t>(lineBytes) * lineTotal);
  const pagecolor::Method30DecodeResult r = pagecolor::DecodeMethod30(
      v.decoderVariant, stream.data(), stream.size(), lineBytes, lineTotal, out.data());
  // The message is built only when the expectation fails, so error is not streamed for a good
  // result.
  EXPECT_TRUE(r.ok) << r.error << " at byte " << r.errorOffset;
  return out;
}

// A band and its two expected streams, all in the notation of ParseBytes.
struct Known {
  const char* name;
  int32_t lineBytes;
  int32_t lineTotal;
  const char* band;
  const char* lineAligned;
  const char* continuous;
};
// In "all-zero band" each line is the copy mode 0 and the code 1111110 for "to the end", exactly 8
// bits, so the variants agree on 7E per line. In "255s" the first line needs 110 and 1111110,
// which is 10 bits: the aligned form pads to FB 01 and starts the next line at 7E, while the
// continuous form goes on in the same byte and gives FB F9 01.
const Known kKnown[] = {
    {"literal run, escape, repeat to the end", 4, 1, "10 20 20 20", "EF E0 C1 FF 0F",
     "EF E0 C1 FF 0F"},
    {"single literal, then a line copied from above", 3, 2, "6*05", "97 FE 00 FB 01",
     "97 FE F6 03"},
    {"literal run that ends the line", 6, 1, "07 09 07 09 07 09", "2F 57 53 53", "2F 57 53 D3 3F"},
    {"paired form and swap run", 6, 1, "40 40 90 90 40 40", "F7 01 EB 83 BE 1F",
     "F7 01 EB 83 BE 1F"},
    {"two literals in the paired form", 6, 1, "0A 0A 14 14 1E 1E", "37 AD A9 29", "37 AD A9 29"},
    {"one-byte lines carry the state", 1, 4, "00 05 05 C8", "7E 97 02 FB 01 3D 01",
     "7E 97 EE D7 13 00"},
    {"copy-above run of exactly 255 short of the end", 300, 1, "255*00 45*05", "BE FF EF D2 1F",
     "BE FF EF D2 1F"},
    {"all-zero band", 5, 3, "15*00", "7E 7E 7E", "7E 7E 7E"},
    {"255s: a repeat run, then a copied line", 4, 2, "8*FF", "FB 01 7E", "FB F9 01"},
    {"a line-long run costs one length", 300, 1, "300*00", "7E", "7E"},
};

TEST(Method30Encoder, KnownStreams) {
  for (const Known& c : kKnown) {
    const Bytes band = ParseBytes(c.band);
    // Catches a wrong repeat count in the table before the encoder reads past a band that is too
    // short.
    ASSERT_EQ(band.size(), size_t(c.lineBytes) * c.lineTotal) << c.name;
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(std::string(c.name) + " / " + v.name);
      const Bytes expected = ParseBytes(v.continuous ? c.continuous : c.lineAligned);
      EXPECT_EQ(Encode(v, band, c.lineBytes, c.lineTotal, 1000), expected);
      // Decodes the expected bytes rather than the encoder's, so the table is checked against the
      // decoder on its own.
      EXPECT_EQ(Decode(v, expected, c.lineBytes, c.lineTotal), band);
    }
  }
}

// The coding rules one bit at a time, without the encoder's word-wide scans
// and packed tables, to pin down its exact bytes on arbitrary input.
class ModelStream {
 public:
  void Bit(bool bit) {
    // The byte is added when its first bit arrives, so a stream that ends on a byte boundary has
    // no empty byte behind it.
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(1u << (bits_ % 8));
    ++bits_;
  }
  void Bits(const char* bits) {
    for (; *bits != '\0'; ++bits) Bit(*bits == '1');
  }
  // Rounds the bit count up to a multiple of 8, for example 10 to 16, and leaves a multiple as it
  // is. The skipped bits are already 0, and the next Bit opens a new byte.
  void Align() { bits_ = (bits_ + 7) / 8 * 8; }

  void Value(int v) {
    // Indexed by the number of bits in the magnitude. No prefix begins another, and together they
    // leave 1111111 unused, which is the escape that ends a literal run.
    static const char* const kPrefixes[] = {"101",  "00",    "01",     "100",    "110",
                                            "1110", "11110", "111110", "1111110"};
    // A value is sent as the prefix for its bit width k followed by k bits, lowest first. -128
    // gets the last prefix and no further bits, which lets Run use it for a length of 0.
    const int k = v == -128 ? 8 : std::bit_width(static_cast<unsigned>(std::abs(v)));
    Bits(kPrefixes[k]);
    if (k >= 1 && k <= 7) {
      // Negative values send the low k bits of v - 1, so their top extra bit is 0 where that of
      // positive values is 1. For k = 2, the values 2 and 3 send 2 and 3, while -2 and -3 send 1
      // and 0.
      const int extra = v >= 0 ? v : v - 1;
      for (int i = 0; i < k; ++i) Bit(((extra >> i) & 1) != 0);
    }
  }
  void Run(size_t run, bool toEnd) {
    // A run that reaches the end of the line is sent as length 0, whatever its real length, so 300
    // zeros cost a single code.
    size_t n = toEnd ? 0 : run;
    for (;;) {
      const size_t chunk = std::min<size_t>(n, 255);
      n -= chunk;
      const int c = static_cast<int>(chunk);
      // Folds 1 to 255 into signed values so that short runs get short codes: 1 gives 0, 2 gives
      // -1, 3 gives 1, 254 gives -127 and 255 gives 127. Length 0 takes the remaining value, -128.
      Value(c == 0 ? -128 : c % 2 == 1 ? (c - 1) / 2 : -c / 2);
      // A chunk of 255 means that more follows, so a run of exactly 255 that stops short of the
      // line's end needs a second chunk of 0. A run of 300 goes out as 255 and 45.
      if (chunk != 255) return;
    }
  }

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t bits_ = 0;
};

// The order of the tokens is the column order of kModes in ModelMode, so the two must change
// together.
enum ModelToken { kCopy, kRepeatRun, kSwapRun, kSingleLiteral, kPairedLiteral, kLiteralRun };
const char* ModelMode(int context, ModelToken token) {
  static const char* const kModes[3][6] = {
      {"0", "110", "10", "1110", nullptr, "11110"},
      {"110", "1110", "11110", "10", nullptr, "0"},
      {"110", "1110", "11110", "10", "0", "11111"},
  };
  // Rows stand for contexts 2 to 4. The paired literal has a code in context 4 alone; elsewhere
  // its entry is null, and ModelEncode asks for it only when context is 4.
  return kModes[context - 2][token];
}

// Codes a band token by token with the plainest loops that follow the rules. The state declared
// here lives across lines, in the aligned variant as well; just the bit position is rounded up
// between lines.
Bytes ModelEncode(const Bytes& band, size_t n, size_t lineTotal, bool continuous) {
  ModelStream s;
  int context = 2;
  // These starting values are part of the format: since last begins as 255, a band that opens with
  // 255s starts with a repeat run and not with a literal.
  uint8_t last = 255, prior = 0;
  size_t lastRun = 1, pairedRun = 1;
  const Bytes zeros(n, 0);
  // A length equal to lastRun is stored in pairedRun, and a different one replaces lastRun. From
  // the start values of 1, a run of 2 sets lastRun, and a second run of 2 then makes pairedRun 2
  // as well.
  const auto remember = [&](size_t run) { (run == lastRun ? pairedRun : lastRun) = run; };
  const auto coded = [&](uint8_t b) {
    // Shifts only when the value changes, so last and prior always differ. Coding the prior value
    // therefore exchanges the two, which is what a swap run relies on.
    if (b != last) {
      prior = last;
      last = b;
    }
  };
  for (size_t y = 0; y < lineTotal; ++y) {
    const uint8_t* line = band.data() + y * n;
    const uint8_t* above = y == 0 ? zeros.data() : line - n;
    const auto difference = [&](size_t x) {
      // The prediction is the left neighbour on the first line, with 0 before its first byte.
      // Later lines use the byte above for x = 0 and otherwise the mean of left and above, rounded
      // down.
      const int p =
          y == 0 ? (x == 0 ? 0 : line[x - 1]) : (x == 0 ? above[0] : (line[x - 1] + above[x]) / 2);
      // The difference wraps to the range -128 to 127. A byte 250 predicted as 5 gives 245, which
      // is sent as -11, and the decoder gets 250 back modulo 256.
      return static_cast<int>(static_cast<int8_t>(static_cast<uint8_t>(line[x] - p)));
    };
    size_t x = 0;
    while (x < n) {
      const uint8_t b = line[x];
      size_t z = x;
      // Copying from above is tried first, so a byte that also equals last is still coded as a
      // copy.
      if (b == above[x]) {
        while (z < n && line[z] == above[z]) ++z;
        s.Bits(ModelMode(context, kCopy));
        s.Run(z - x, z == n);
        // A copy may span many values, but only its final byte enters the state. It leaves the
        // context and both run lengths alone.
        coded(line[z - 1]);
      } else if (b == last || (b == prior && std::abs(b - last) >= 8)) {
        while (z < n && line[z] == b) ++z;
        // A swap run goes back to the value before last and is allowed only when the two differ by
        // at least 8. Closer values fall through to the literal branch.
        const bool swap = b != last;
        s.Bits(ModelMode(context, swap ? kSwapRun : kRepeatRun));
        s.Run(z - x, z == n);
        remember(z - x);
        // Only a swap run resets the context. A repeat run keeps the one it was coded in.
        if (swap) context = 2;
        coded(b);
      } else {
        z = x + 1;
        // If the next byte is equal, or the line ends, this is a single literal and z stays at x +
        // 1. Otherwise at least two literals follow, which is why a literal run of one is a fault
        // for the decoder.
        if (z < n && line[z] != b) {
          ++z;
          while (z < n && !(line[z] == line[z - 1] && z + 1 < n && line[z + 1] == line[z])) ++z;
        }
        // z stopped at the second byte of three equal ones, or at the end of the line. For 10 20
        // 20 20 the literals are 10 and 20, and the remaining two 20s become the run after them. A
        // mere pair stays among the literals.
        size_t end = z;
        while (end < n && line[end] == line[z - 1]) ++end;
        const size_t run = end - z;
        if (z == x + 1) {
          // The paired form saves the length code by implying pairedRun. With 0A 0A 14 14, the
          // first run of 1 matches the starting lengths, so 14 and its run need only mode 0 and
          // the difference.
          const bool paired = context == 4 && run != 0 && run == pairedRun;
          s.Bits(ModelMode(context, paired ? kPairedLiteral : kSingleLiteral));
          s.Value(difference(x));
          if (run != 0 && !paired) s.Run(run, end == n);
          context = 4;
        } else {
          s.Bits(ModelMode(context, kLiteralRun));
          for (size_t i = x; i < z; ++i) s.Value(difference(i));
          // The aligned variant leaves out the escape when the literals fill the line, because the
          // end of the line already ends them. The continuous variant always writes it.
          if (continuous || z < n) s.Bits("1111111");
          if (run != 0) s.Run(run, end == n);
          context = 3;
        }
        // Feeds the literals in one by one, so last and prior end up as the two most recent
        // distinct values.
        for (size_t i = x; i < z; ++i) coded(line[i]);
        // A run implied by the paired form is remembered too, so the lengths evolve the same way
        // whichever form was written.
        if (run != 0) remember(run);
        z = end;
      }
      x = z;
    }
    if (!continuous) s.Align();
  }
  return s.bytes();
}

// Encodes band with room to spare and wants the model's stream and the band
// back from the decoder; exactly enough room gives the same bytes, one byte
// less fails. The stream goes to *stream when asked for.
void ExpectModelStream(const Variant& v, const Bytes& band, size_t n, size_t lineTotal,
                       Bytes* stream = nullptr) {
  const auto lineBytes = static_cast<int32_t>(n);
  const auto lines = static_cast<int32_t>(lineTotal);
  const Bytes expected = ModelEncode(band, n, lineTotal, v.continuous);
  const Bytes got = Encode(v, band, lineBytes, lines, static_cast<int32_t>(2 * band.size() + 64));
  // ASSERT leaves only this helper, not the test that called it, and then *stream is not set. A
  // caller that goes on to use the stream has to check for a fatal failure first.
  ASSERT_EQ(got, expected);
  ASSERT_EQ(Decode(v, got, lineBytes, lines), band);
  const auto length = static_cast<int32_t>(got.size());
  EXPECT_EQ(Encode(v, band, lineBytes, lines, length), got);
  // Starts at -1 so that the 0 expected below can come only from the encoder's own result.
  int32_t result = -1;
  Encode(v, band, lineBytes, lines, length - 1, &result);
  EXPECT_EQ(result, 0);
  if (stream) *stream = got;
}

uint64_t TestSeed() {
  // The static keeps one seed for the whole process, printed once. Setting PAGECOLOR_TEST_SEED to
  // that number repeats the run, and each test builds its own generator from it, so a test run
  // alone sees the same data.
  static const uint64_t seed = [] {
    const char* text = std::getenv("PAGECOLOR_TEST_SEED");
    // Base 0 lets the variable be written in decimal, or in hexadecimal with 0x.
    const uint64_t s = text != nullptr ? std::strtoull(text, nullptr, 0) : std::random_device{}();
    std::cout << "PAGECOLOR_TEST_SEED=" << s << "\n";
    return s;
  }();
  return seed;
}

// Lines of mixed content: noise, runs (of exactly 255 and 256 too), copies of
// the line above, 0/255-heavy data, a few close values that make swap runs
// and triples, and smooth ramps.
Bytes MakeBand(std::mt19937_64& rng, size_t n, size_t lineTotal) {
  const auto pick = [&](size_t bound) { return static_cast<size_t>(rng() % bound); };
  Bytes band(n * lineTotal);
  // kind, pattern and phase are kept from line to line, because thin lines are only worth testing
  // when neighbouring lines share a shifted pattern.
  int kind = 0;
  Bytes pattern;
  size_t phase = 0;
  for (size_t y = 0; y < lineTotal; ++y) {
    uint8_t* line = band.data() + y * n;
    // Kind 6 stays for the next line in at least three cases out of four, which gives stretches of
    // related lines. The other kinds are drawn afresh each time.
    kind = kind == 6 && pick(4) != 0 ? 6 : static_cast<int>(pick(7));
    if (kind == 6) {
      // Thin lines: a pattern repeated along the line and shifted from the
      // line above, over a stretch of it, with the odd flaw; now and then
      // another pattern.
      if (pattern.empty() || pick(8) == 0) {
        static const uint8_t kInks[] = {0, 0, 85, 255, 128, 8};
        // Half the patterns have 1 to 8 bytes, the rest up to 80, which goes beyond the longest
        // period of 64 that the encoder looks for.
        pattern.resize(1 + (pick(2) == 0 ? pick(8) : pick(80)));
        for (uint8_t& b : pattern) b = pick(5) == 0 ? kInks[pick(6)] : 0;
        // Indexes 2 to 5 skip the two zeros at the front of kInks, so each pattern holds at least
        // one byte that is not 0.
        pattern[pick(pattern.size())] = kInks[2 + pick(4)];
      }
      // Adds the length less 1, the length, or the length plus 1, which modulo the length shifts
      // the pattern by one place either way or not at all, without phase going below 0.
      phase += pattern.size() - 1 + pick(3);
      const size_t from = pick(3) == 0 ? pick(n) : 0;
      // to lies between from and n, so the stretch may be empty but does not leave the line.
      const size_t to = pick(3) == 0 ? from + pick(n - from + 1) : n;
      for (size_t x = 0; x < n; ++x) {
        line[x] = x < from || x >= to ? 0 : pattern[(x + phase) % pattern.size()];
      }
      if (pick(3) == 0) line[pick(n)] = static_cast<uint8_t>(rng());
      continue;
    }
    // Needs a line above. On the first line kind 2 goes on to the switch below, where it has no
    // case of its own and becomes a ramp.
    if (kind == 2 && y > 0) {
      std::copy(line - n, line, line);
      for (size_t k = pick(4); k > 0; --k) line[pick(n)] = static_cast<uint8_t>(rng());
      continue;
    }
    // hi is 8 to 207 above lo, and even after wrapping the two bytes are at least 8 apart, so they
    // can form swap runs. lo + 3 usually is too close to lo for that and has to be coded as a
    // literal.
    const uint8_t lo = static_cast<uint8_t>(rng()), hi = static_cast<uint8_t>(lo + 8 + pick(200));
    uint8_t value = static_cast<uint8_t>(rng());
    for (size_t x = 0; x < n;) {
      size_t length = 1;
      switch (kind) {
        case 0:
          value = static_cast<uint8_t>(rng());
          break;
        case 1: {
          // Lengths around the chunk size of 255 and its double, where an extra chunk of 0 or a
          // further full chunk comes in.
          static const size_t kLengths[] = {1, 2, 3, 254, 255, 256, 510, 511};
          length = pick(3) == 0 ? kLengths[pick(8)] : 1 + pick(40);
          const size_t which = pick(4);
          // One time in four the old value stays, which joins two stretches into a longer run.
          value = which == 0   ? 0
                  : which == 1 ? 255
                  : which == 2 ? static_cast<uint8_t>(rng())
                               : value;
          break;
        }
        case 3: {
          const size_t which = pick(10);
          value = which < 4 ? 0 : which < 8 ? 255 : static_cast<uint8_t>(rng());
          length = 1 + pick(6);
          break;
        }
        case 4: {
          const size_t which = pick(3);
          value = which == 0 ? lo : which == 1 ? hi : static_cast<uint8_t>(lo + 3);
          length = 1 + pick(3);
          break;
        }
        default:
          // Steps of -2 to 2 from the byte before make a smooth ramp that yields small
          // differences.
          value = static_cast<uint8_t>(value + pick(5) - 2);
          break;
      }
      // The length is cut at the end of the line, so a drawn 511 is harmless in a line of three
      // bytes.
      for (size_t i = 0; i < length && x < n; ++i) line[x++] = value;
    }
  }
  return band;
}

// The band's lines in rows of rowStride bytes, the gaps filled with noise
// that changes the stream if read; the buffer ends with the last line.
Bytes Strided(std::mt19937_64& rng, const Bytes& band, size_t n, size_t rowStride) {
  const size_t lineTotal = band.size() / n;
  // Expects at least one line and a rowStride of n or more. No gap follows the last line, so an
  // encoder that reads a full row there leaves the buffer.
  Bytes rows((lineTotal - 1) * rowStride + n);
  for (uint8_t& b : rows) b = static_cast<uint8_t>(rng());
  for (size_t y = 0; y < lineTotal; ++y) {
    std::copy_n(band.begin() + static_cast<ptrdiff_t>(y * n), n,
                rows.begin() + static_cast<ptrdiff_t>(y * rowStride));
  }
  return rows;
}

// Also reads each band through the strided entry, from rows with gaps.
TEST(Method30Encoder, MatchesModelAndRoundTripsOnGeneratedBands) {
  std::mt19937_64 rng(TestSeed());
  static const size_t kWidths[] = {1,  2,  3,   4,   7,   8,   9,    15,  16,
                                   17, 31, 255, 256, 257, 300, 1024, 4960};
  for (int i = 0; i < 160; ++i) {
    const size_t n = rng() % 3 == 0 ? 1 + rng() % 3000 : kWidths[rng() % std::size(kWidths)];
    // Holds a band to about 100000 bytes to bound the run time: lines of 4960 bytes come to at
    // most 20, while short lines may reach 64.
    const size_t lineTotal = std::min<size_t>(1 + rng() % 64, std::max<size_t>(1, 100000 / n));
    const Bytes band = MakeBand(rng, n, lineTotal);
    const auto lineBytes = static_cast<int32_t>(n);
    const auto lines = static_cast<int32_t>(lineTotal);
    for (const Variant& v : kVariants) {
      SCOPED_TRACE("seed " + std::to_string(TestSeed()) + ", band " + std::to_string(i) + ", " +
                   v.name + ", " + std::to_string(n) + " x " + std::to_string(lineTotal));
      Bytes stream;
      ExpectModelStream(v, band, n, lineTotal, &stream);
      // The helper stopped early and stream is empty, so the strided checks would only add
      // misleading failures.
      if (testing::Test::HasFatalFailure()) return;
      const auto length = static_cast<int32_t>(stream.size());
      int32_t result = -1;
      // The gap has 1 to 40 bytes, so rows are not kept at one alignment.
      const size_t rowStride = n + 1 + rng() % 40;
      const Bytes rows = Strided(rng, band, n, rowStride);
      const auto stride = static_cast<ptrdiff_t>(rowStride);
      // The capacity is exactly the stream length, and the next call gets one byte less: both
      // entries must agree on where the room ends.
      EXPECT_EQ(Encode(v, rows, lineBytes, lines, length, nullptr, stride), stream) << "strided";
      Encode(v, rows, lineBytes, lines, length - 1, &result, stride);
      EXPECT_EQ(result, 0) << "strided";
    }
  }
}

// Thin lines repeat the same few tokens along a line, and the encoder puts
// their bits again instead of coding them while line and line above keep
// repeating; each case against the model, in both entries, with exactly
// enough room and one byte less.
TEST(Method30Encoder, RepeatedTokensOfThinLinesMatchModel) {
  struct Case {
    const char* name;
    size_t lineBytes;
    size_t lineTotal;
    const char* pattern;  // repeated along the line, shifted by drift a line
    size_t drift;
    size_t from, to;  // the stretch of each line that holds it; the rest is 0
  };
  const Case kCases[] = {
      {"one ink byte in six, one to the left a line", 4960, 12, "FF 5*00", 5, 0, 4960},
      {"two ink bytes in eight, one to the right a line", 4960, 12, "55 55 6*00", 1, 0, 4960},
      {"three inks and gaps", 1000, 9, "FF 00 55 3*00 80 00 08 00", 3, 0, 1000},
      {"a stretch in the middle of the line", 600, 8, "FF 4*00", 1, 217, 431},
      {"a stretch that ends one byte short of the line", 300, 8, "55 55 3*00", 4, 0, 299},
      {"a period of 64 bytes, the longest sought", 2000, 6, "FF 30*00 55 32*00", 1, 0, 2000},
      {"a period of 65 bytes", 2000, 6, "FF 31*00 55 32*00", 1, 0, 2000},
      {"a period whose tokens take more than 56 bits", 2000, 6,
       "FF 00 55 00 FF 55 00 00 FF 00 00 55 55 FF 00 80 00 FF 08 00 55", 1, 0, 2000},
      {"states that differ in the prior byte alone", 182, 5, "5A 80 80 80", 3, 50, 182},
      {"states that differ in the last run's length alone", 306, 4,
       "00 C8 00 00 C8 C8 80 80 00 00", 7, 108, 156},
      {"a period of 9 bytes whose tokens take 57 to 64 bits", 295, 6,
       "00 55 00 55 FF 55 00 00 00", 2, 0, 295},
      {"repeat runs of a line-long pattern of one byte", 500, 6, "00 00 00 FF", 2, 0, 500},
      {"lines of a few bytes", 9, 20, "FF 00 00", 1, 0, 9},
      {"lines shorter than the period", 5, 20, "FF 5*00", 1, 0, 5},
  };
  for (const Case& c : kCases) {
    const Bytes pattern = ParseBytes(c.pattern);
    Bytes band(c.lineBytes * c.lineTotal, 0);
    for (size_t y = 0; y < c.lineTotal; ++y) {
      for (size_t x = c.from; x < c.to; ++x) {
        band[y * c.lineBytes + x] = pattern[(x + y * c.drift) % pattern.size()];
      }
    }
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(std::string(c.name) + " / " + v.name);
      ExpectModelStream(v, band, c.lineBytes, c.lineTotal);
    }
  }
}

TEST(Method30Encoder, NoiseDoesNotFitTheBandCapacity) {
  std::mt19937_64 rng(TestSeed());
  constexpr int32_t kLineBytes = 613;
  Bytes band(64 * kLineBytes);
  for (uint8_t& b : band) b = static_cast<uint8_t>(rng());
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    int32_t result = -1;
    // The capacity equals the size of the band itself. Noise cannot be coded in that, so the
    // result must be 0.
    Encode(v, band, kLineBytes, 64, 64 * kLineBytes, &result);
    EXPECT_EQ(result, 0);
    const Bytes stream = Encode(v, band, kLineBytes, 64, 2 * 64 * kLineBytes);
    // The difference of a random byte is evenly spread: half of the values take 13 bits, a quarter
    // 11 and an eighth 9. The mean is about 11.1 bits, or 1.39 bytes for each byte, which the
    // limits of 1.3 and 1.5 enclose.
    EXPECT_GT(stream.size(), band.size() * 13 / 10);
    EXPECT_LT(stream.size(), band.size() * 15 / 10);
  }
}

TEST(Method30Encoder, RejectsEmptyArgumentsWithoutStoring) {
  // Every case but the short stride also goes through the plain entry.
  struct Case {
    const char* name;
    int32_t lineBytes;
    int32_t lineTotal;
    int32_t capacity;
    // Whether the reference line is cleared although the call is rejected. In the table this
    // depends on lineBytes alone: once that is positive, the line is cleared whichever other
    // argument is at fault.
    bool referenceCleared;
    ptrdiff_t rowStride;
  };
  const Case kCases[] = {
      {"lineBytes 0", 0, 4, 100, false, 4},
      {"negative lineBytes", -3, 4, 100, false, 4},
      {"lineTotal 0", 4, 0, 100, true, 4},
      {"negative lineTotal", 4, -1, 100, true, 4},
      {"capacity 0", 4, 4, 0, true, 4},
      {"negative capacity", 4, 4, -8, true, 4},
      {"rowStride below lineBytes", 4, 4, 100, true, 3},
      {"negative rowStride", 4, 4, 100, true, -4},
  };
  const Bytes band(64, 0x33);
  for (const Case& c : kCases) {
    for (const Variant& v : kVariants) {
      for (const bool strided : {false, true}) {
        // The plain entry takes no stride, so a case whose only fault is the stride would be a
        // valid call there.
        if (!strided && c.rowStride < c.lineBytes) continue;
        SCOPED_TRACE(std::string(c.name) + " / " + v.name + (strided ? " / strided" : ""));
        Bytes out(200, kOutFill);
        Bytes reference(64, kReferenceFill);
        // Called directly and not through Encode, whose buffer sizes and guard checks need a
        // positive lineBytes.
        const int32_t r = strided ? v.encodeStrided(band.data(), c.rowStride, c.lineBytes,
                                                    c.lineTotal, out.data(), c.capacity,
                                                    reference.data())
                                  : v.encode(band.data(), c.lineBytes, c.lineTotal, out.data(),
                                             c.capacity, reference.data());
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == kOutFill; }));
        // lineBytes is converted only when the line is cleared, which keeps the negative value out
        // of the unsigned count. The loop below then also proves that nothing past the line was
        // touched.
        const size_t cleared = c.referenceCleared ? static_cast<size_t>(c.lineBytes) : 0;
        for (size_t i = 0; i < reference.size(); ++i) {
          EXPECT_EQ(reference[i], i < cleared ? 0 : kReferenceFill) << "reference byte " << i;
        }
      }
    }
  }
}

// One implementation of the four scans. available is asked at run time because code that was built
// in may still need instructions the CPU lacks.
struct ScanPath {
  const char* name;
  bool (*available)();
  size_t (*copyAboveEnd)(const uint8_t*, const uint8_t*, size_t, size_t);
  size_t (*repeatEnd)(const uint8_t*, size_t, size_t, uint8_t);
  size_t (*literalEnd)(const uint8_t*, size_t, size_t);
  size_t (*periodEnd)(const uint8_t*, const uint8_t*, size_t, size_t, size_t);
};
const ScanPath kScanPaths[] = {
    {"portable", [] { return true; }, pagecolor::scans::CopyAboveEndPortable, pagecolor::scans::RepeatEndPortable,
     pagecolor::scans::LiteralEndPortable, pagecolor::scans::PeriodEndPortable},
#ifdef PAGECOLOR_HAVE_SSE2
    {"sse2", [] { return true; }, pagecolor::scans::CopyAboveEndSse2, pagecolor::scans::RepeatEndSse2,
     pagecolor::scans::LiteralEndSse2, pagecolor::scans::PeriodEndSse2},
#endif
#if PAGECOLOR_HAVE_WIDE_SCANS
    {"avx2", pagecolor::CpuHasAvx2, pagecolor::scans::CopyAboveEndAvx2,
     pagecolor::scans::RepeatEndAvx2, pagecolor::scans::LiteralEndAvx2,
     pagecolor::scans::PeriodEndAvx2},
#endif
};

// Every start and every line length up to a few words, with events (a
// changed byte, a byte that ends a run, a triple, a byte unlike the one p
// before it) dense and sparse, in buffers of exactly n bytes.
TEST(ByteScans, EveryBuiltPathFindsTheFirstEvent) {
  std::mt19937_64 rng(TestSeed());
  std::vector<size_t> lengths;
  // Lengths up to 72 cover each remainder after words of 8 and vectors of 16, 32 and 64 bytes. The
  // longer ones give the main loops several rounds.
  for (size_t n = 1; n <= 72; ++n) lengths.push_back(n);
  lengths.insert(lengths.end(), {255, 256, 600});
  for (const size_t n : lengths) {
    // An event comes on average every 2, 20 or 400 bytes, so scans stop in the first word, some
    // words later, or run to the end.
    for (const unsigned sparseness : {2u, 20u, 400u}) {
      const auto event = [&] { return rng() % sparseness == 0; };
      Bytes line(n), above(n), noise(n);
      for (size_t i = 0; i < n; ++i) {
        line[i] = event() ? static_cast<uint8_t>(1 + rng() % 2) : 0;
        // A random byte may happen to equal the line's. That does no harm, as the expected ends
        // are found by comparing and not from where events were placed.
        above[i] = event() ? static_cast<uint8_t>(rng()) : line[i];
        noise[i] = static_cast<uint8_t>(rng());
      }
      for (size_t i = 0; i + 2 < n; ++i) {
        if (event()) noise[i + 1] = noise[i + 2] = noise[i];
      }
      // z runs up to n itself, where copy, repeat and period scans have nothing left to read and
      // must return n.
      for (size_t z = 0; z <= n; ++z) {
        // The expected ends come from byte-by-byte loops. The literal scan starts at z + 1, since
        // the byte at z is already known to be a literal.
        size_t copyEnd = z, repeatEnd = z, literalEnd = z + 1;
        while (copyEnd < n && line[copyEnd] == above[copyEnd]) ++copyEnd;
        while (repeatEnd < n && line[repeatEnd] == 0) ++repeatEnd;
        while (literalEnd + 1 < n && !(noise[literalEnd - 1] == noise[literalEnd] &&
                                       noise[literalEnd] == noise[literalEnd + 1])) {
          ++literalEnd;
        }
        // With fewer than two bytes left no triple can follow, so the literals go on to the end.
        // For 1 7 7 7 the scan from 0 stops at 2 instead: the first 7 is still a literal and the
        // other two are its run.
        if (literalEnd + 1 >= n) literalEnd = n;
        for (const ScanPath& path : kScanPaths) {
          if (!path.available()) continue;
          SCOPED_TRACE(std::string(path.name) + ", n " + std::to_string(n) + ", z " +
                       std::to_string(z));
          ASSERT_EQ(path.copyAboveEnd(line.data(), above.data(), z, n), copyEnd);
          ASSERT_EQ(path.repeatEnd(line.data(), z, n, 0), repeatEnd);
          // A literal scan needs a byte at z, so it is not asked at the end of the line.
          if (z < n) {
            ASSERT_EQ(path.literalEnd(noise.data(), z, n), literalEnd);
          }
          for (const size_t p : {1, 3, 8, 17, 64}) {
            // The scan looks p bytes back, which must not reach before the buffer. The periods
            // ascend, so the larger ones are out of reach as well.
            if (p > z) break;
            size_t periodEnd = z;
            // Both lines have to repeat with the period, because the tokens depend on the line
            // above as much as on the line itself.
            while (periodEnd < n && line[periodEnd] == line[periodEnd - p] &&
                   above[periodEnd] == above[periodEnd - p]) {
              ++periodEnd;
            }
            ASSERT_EQ(path.periodEnd(line.data(), above.data(), z, n, p), periodEnd) << "p " << p;
          }
        }
      }
    }
  }
}

// Bands whose runs end on and around the vector widths (16, 32 and 64
// bytes), at every line length up to a little past two of the widest, coded
// by every level of the kernel the CPU has, each entry plain and strided:
// all must give the model's bytes.
TEST(Method30Encoder, EveryLevelGivesTheModelsBytesOnEdgeBands) {
  // A band given as a formula of place and line length, so the same shape can be made for each
  // width without random data.
  struct EdgeBand {
    const char* name;
    uint8_t (*byte)(size_t x, size_t y, size_t n);
  };
  const EdgeBand kBands[] = {
      {"all white", [](size_t, size_t, size_t) -> uint8_t { return 0; }},
      {"all one ink", [](size_t, size_t, size_t) -> uint8_t { return 0x80; }},
      {"alternating bytes", [](size_t x, size_t, size_t) -> uint8_t { return x & 1 ? 0xFF : 0; }},
      {"alternating lines", [](size_t, size_t y, size_t) -> uint8_t { return y & 1 ? 0xFF : 0; }},
      {"the line above but one byte, moving over the widths",
       [](size_t x, size_t y, size_t n) -> uint8_t {
         static const size_t kAt[] = {15, 16, 31, 32, 33, 63, 64, 65};
         return y != 0 && x == kAt[y % 8] % n ? 0x55 : 0x11;
       }},
      {"repeat runs of 29 to 33 that cross the widths",
       [](size_t x, size_t y, size_t) -> uint8_t {
         // The run length is 29 + y % 5, and 3 * y moves the boundaries along. The two values
         // differ by 128, so they can be coded as swap runs.
         return (x + 3 * y) / (29 + y % 5) % 2 != 0 ? 0xC0 : 0x40;
       }},
      {"noise with a triple that ends on each width",
       [](size_t x, size_t y, size_t) -> uint8_t {
         // The triple ends just before byte 16, 32 or 64 in turn; for 16 it fills bytes 13 to 15.
         // A vector scan then finds it at the edge of one step.
         const size_t end = 16u << (y % 3);
         if (x + 3 >= end && x < end) return 0x99;
         return static_cast<uint8_t>((x * 131 + y * 71) ^ (x >> 2) * 29);
       }},
      {"a thin diagonal, its period sought",
       [](size_t x, size_t y, size_t) -> uint8_t { return (x + y) % 6 == 0 ? 0xFF : 0; }},
  };
  std::vector<Variant> levels;
  for (const pagecolor::EncoderPath path :
       {pagecolor::EncoderPath::kPortable, pagecolor::EncoderPath::kSse2,
        pagecolor::EncoderPath::kAvx2}) {
    const pagecolor::Method30Encoders* e = pagecolor::Method30EncodersFor(path);
    // A level that has no table here is passed over, so the number of levels tested depends on
    // where the test runs.
    if (e == nullptr) continue;
    const char* name = pagecolor::EncoderPathName(path);
    levels.push_back({name, e->lineAligned, e->lineAlignedStrided, Method30Variant::kLineAligned,
                      false});
    levels.push_back({name, e->continuous, e->continuousStrided, Method30Variant::kContinuous,
                      true});
  }
  // With no level at all the loops below would check nothing and the test would still pass.
  ASSERT_FALSE(levels.empty());
  constexpr size_t kLines = 9;
  for (const EdgeBand& edge : kBands) {
    // Takes each width from 1 to 70 and then 93, 116 and 139, which is just past two vectors of 64
    // bytes.
    for (size_t n = 1; n <= 140; n += n < 70 ? 1 : 23) {
      Bytes band(n * kLines);
      for (size_t y = 0; y < kLines; ++y) {
        for (size_t x = 0; x < n; ++x) band[y * n + x] = edge.byte(x, y, n);
      }
      const Bytes rows = [&] {
        // Seeded by the width and not by TestSeed, so the gaps hold the same noise on each run.
        std::mt19937_64 rng(n);
        return Strided(rng, band, n, n + 5);
      }();
      const auto lineBytes = static_cast<int32_t>(n);
      for (const Variant& v : levels) {
        SCOPED_TRACE(std::string(edge.name) + ", n " + std::to_string(n) + ", " + v.name +
                     (v.continuous ? " continuous" : " line-aligned"));
        const Bytes model = ModelEncode(band, n, kLines, v.continuous);
        // Just 16 bytes more than the stream needs, so the kernel also works close to the end of
        // its output, where wide stores could reach the guard.
        const auto room = static_cast<int32_t>(model.size()) + 16;
        ASSERT_EQ(Encode(v, band, lineBytes, kLines, room), model);
        // The strided rows hold the same lines, so the same model stream applies, and a byte read
        // from a gap would change the result.
        ASSERT_EQ(Encode(v, rows, lineBytes, kLines, room, nullptr, ptrdiff_t(n + 5)), model);
      }
    }
  }
}

}  // namespace
