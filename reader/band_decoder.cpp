// Reads method-30 streams bit by bit, following the coding state the writer
// keeps. It favours plain checks over speed: every code is walked bit by bit
// and every run is tested against the rest of its line before a byte is
// written. Padding bits (after each line when lines are aligned, after the
// last line otherwise) must be 0; the writer only ever pads with zeros, so
// other padding marks a damaged stream. A run with an explicit length that
// exactly fills its line is accepted, although the writer would have sent it
// as "to the end of the line". Without an output the same walk only checks
// the stream: runs and copies cost nothing, so a check takes time in
// proportion to the stream's bits, whatever width its lines have.
#include "reader/band_decoder.h"

namespace pagecolor {
namespace {

enum class Mode { kCopyAbove, kRepeat, kSwap, kSingle, kPaired, kLiteralRun, kInvalid };

// Mode by context (2, 3, 4) and by the number of 1 bits before the first 0
// of the mode code (five 1 bits end the code without a 0).
constexpr Mode kModes[3][6] = {
    {Mode::kCopyAbove, Mode::kSwap, Mode::kRepeat, Mode::kSingle, Mode::kLiteralRun,
     Mode::kInvalid},
    {Mode::kLiteralRun, Mode::kSingle, Mode::kCopyAbove, Mode::kRepeat, Mode::kSwap,
     Mode::kInvalid},
    {Mode::kPaired, Mode::kSingle, Mode::kCopyAbove, Mode::kRepeat, Mode::kSwap, Mode::kLiteralRun},
};

template <bool kWrite>
class Decoder {
 public:
  Decoder(Method30Variant variant, const uint8_t* stream, size_t streamBytes, size_t lineBytes)
      : continuous_(variant == Method30Variant::kContinuous),
        stream_(stream),
        streamBytes_(streamBytes),
        lineBytes_(lineBytes) {}

  Method30DecodeResult Run(int32_t lineTotal, uint8_t* out) {
    uint8_t* line = out;
    for (int32_t y = 0; y < lineTotal; ++y) {
      const uint8_t* above = kWrite && y > 0 ? line - lineBytes_ : nullptr;
      if (!DecodeLine(line, above)) return Result();
      if ((!continuous_ || y == lineTotal - 1) && !SkipPadding()) return Result();
      if constexpr (kWrite) line += lineBytes_;
    }
    if (bit_ / 8 != streamBytes_) Fail(bit_ / 8, "bytes left after the last line");
    return Result();
  }

 private:
  Method30DecodeResult Result() const {
    Method30DecodeResult r;
    r.ok = error_ == nullptr;
    r.errorOffset = errorOffset_;
    r.error = error_;
    return r;
  }

  bool Fail(size_t byteOffset, const char* message) {
    error_ = message;
    errorOffset_ = byteOffset;
    return false;
  }

  bool ReadBit(uint32_t& bit) {
    if (bit_ / 8 >= streamBytes_) {
      return Fail(streamBytes_, "stream ends before the last line is complete");
    }
    bit = (stream_[bit_ / 8] >> (bit_ % 8)) & 1u;
    ++bit_;
    return true;
  }

  // count bits, the first read landing in the lowest position.
  bool ReadBits(uint32_t count, uint32_t& value) {
    value = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t bit;
      if (!ReadBit(bit)) return false;
      value |= bit << i;
    }
    return true;
  }

  // A value code: a category prefix and its extra bits, or the escape code.
  bool ReadValue(int& value, bool& escape) {
    escape = false;
    uint32_t b0, b1, b2;
    if (!ReadBit(b0) || !ReadBit(b1)) return false;
    uint32_t category;
    if (b0 == 0) {
      category = b1 == 0 ? 1 : 2;
    } else if (b1 == 0) {
      if (!ReadBit(b2)) return false;
      if (b2 == 1) {
        value = 0;
        return true;
      }
      category = 3;
    } else {
      uint32_t ones = 0;
      for (; ones < 5; ++ones) {
        if (!ReadBit(b2)) return false;
        if (b2 == 0) break;
      }
      if (ones == 5) {
        escape = true;
        return true;
      }
      category = 4 + ones;
      if (category == 8) {
        value = -128;
        return true;
      }
    }
    uint32_t extra;
    if (!ReadBits(category, extra)) return false;
    const int e = static_cast<int>(extra);
    value = (extra >> (category - 1)) != 0 ? e : e + 1 - (1 << category);
    return true;
  }

  bool ReadMode(Mode& mode) {
    const size_t start = bit_;
    uint32_t ones = 0;
    for (; ones < 5; ++ones) {
      uint32_t bit;
      if (!ReadBit(bit)) return false;
      if (bit == 0) break;
    }
    mode = kModes[context_][ones];
    if (mode == Mode::kInvalid) return Fail(start / 8, "mode code 11111 outside context 4");
    return true;
  }

  // Run length in chunks of up to 255; a first chunk of 0 fills the line.
  bool ReadRun(size_t remaining, size_t& run) {
    const size_t start = bit_;
    run = 0;
    for (bool first = true;; first = false) {
      int value;
      bool escape;
      if (!ReadValue(value, escape)) return false;
      if (escape) return Fail(start / 8, "escape code where a run length belongs");
      const size_t chunk = value == -128 ? 0
                           : value >= 0  ? static_cast<size_t>(2 * value + 1)
                                         : static_cast<size_t>(-2 * value);
      if (first && chunk == 0) {
        run = remaining;
        return true;
      }
      run += chunk;
      if (run > remaining) return Fail(start / 8, "run longer than the rest of the line");
      if (chunk != 255) return true;
    }
  }

  void Remember(size_t run) {
    if (run == lastRunLength_) {
      pairedRunLength_ = run;
    } else {
      lastRunLength_ = run;
    }
  }

  void Coded(uint8_t b) {
    if constexpr (!kWrite) return;
    if (b != lastByte_) {
      priorByte_ = lastByte_;
      lastByte_ = b;
    }
  }

  uint8_t Predicted(const uint8_t* line, const uint8_t* above, size_t x) const {
    if (above == nullptr) return x == 0 ? 0 : line[x - 1];
    if (x == 0) return above[0];
    return static_cast<uint8_t>((line[x - 1] + above[x]) >> 1);
  }

  // Reads one literal difference into line[x].
  bool ReadLiteral(uint8_t* line, const uint8_t* above, size_t x) {
    const size_t start = bit_;
    int value;
    bool escape;
    if (!ReadValue(value, escape)) return false;
    if (escape) return Fail(start / 8, "escape code where a literal belongs");
    if constexpr (kWrite) {
      line[x] = static_cast<uint8_t>(Predicted(line, above, x) + value);
      Coded(line[x]);
    }
    return true;
  }

  // Bytes x to x + count - 1 of the line; no pointer is formed when checking.
  static void Fill(uint8_t* line, size_t x, size_t count, uint8_t value) {
    if constexpr (kWrite) {
      for (size_t i = 0; i < count; ++i) line[x + i] = value;
    }
  }

  // Byte x - 1 of the line; only read when writing.
  static uint8_t Last(const uint8_t* line, size_t x) {
    if constexpr (kWrite) return line[x - 1];
    return 0;
  }

  bool DecodeLine(uint8_t* line, const uint8_t* above) {
    const size_t n = lineBytes_;
    size_t x = 0;
    while (x < n) {
      const size_t tokenStart = bit_;
      Mode mode;
      size_t run = 0;
      if (!ReadMode(mode)) return false;
      switch (mode) {
        case Mode::kCopyAbove:
          if (!ReadRun(n - x, run)) return false;
          if constexpr (kWrite) {
            for (size_t i = x; i < x + run; ++i) line[i] = above == nullptr ? 0 : above[i];
          }
          x += run;
          Coded(Last(line, x));
          break;
        case Mode::kRepeat:
          if (!ReadRun(n - x, run)) return false;
          Fill(line, x, run, lastByte_);
          x += run;
          Remember(run);
          break;
        case Mode::kSwap: {
          if (!ReadRun(n - x, run)) return false;
          const uint8_t b = priorByte_;
          Fill(line, x, run, b);
          x += run;
          Remember(run);
          priorByte_ = lastByte_;
          lastByte_ = b;
          context_ = 0;
          break;
        }
        case Mode::kSingle:
        case Mode::kPaired:
          if (!ReadLiteral(line, above, x)) return false;
          ++x;
          if (mode == Mode::kPaired) {
            run = pairedRunLength_;
            if (run > n - x) {
              return Fail(tokenStart / 8, "paired run longer than the rest of the line");
            }
          } else if (x < n) {
            if (!ReadRun(n - x, run)) return false;
          }
          if (run != 0) {
            Fill(line, x, run, Last(line, x));
            x += run;
            Remember(run);
          }
          context_ = 2;
          break;
        case Mode::kLiteralRun: {
          size_t literals = 0;
          while (continuous_ || x < n) {
            const size_t start = bit_;
            int value;
            bool escape;
            if (!ReadValue(value, escape)) return false;
            if (escape) break;
            if (x == n) return Fail(start / 8, "literal run longer than the line");
            if constexpr (kWrite) {
              line[x] = static_cast<uint8_t>(Predicted(line, above, x) + value);
              Coded(line[x]);
            }
            ++x;
            ++literals;
          }
          if (literals < 2) return Fail(tokenStart / 8, "literal run of fewer than two literals");
          if (x < n) {
            if (!ReadRun(n - x, run)) return false;
            Fill(line, x, run, Last(line, x));
            x += run;
            Remember(run);
          }
          context_ = 1;
          break;
        }
        case Mode::kInvalid:
          return false;
      }
    }
    return true;
  }

  bool SkipPadding() {
    while (bit_ % 8 != 0) {
      const size_t at = bit_ / 8;
      uint32_t bit;
      if (!ReadBit(bit)) return false;
      if (bit != 0) return Fail(at, "padding bits are not 0");
    }
    return true;
  }

  const bool continuous_;
  const uint8_t* const stream_;
  const size_t streamBytes_;
  const size_t lineBytes_;
  size_t bit_ = 0;
  const char* error_ = nullptr;
  size_t errorOffset_ = 0;

  int context_ = 0;  // 0, 1, 2 for the contexts 2, 3, 4
  uint8_t lastByte_ = 255;
  uint8_t priorByte_ = 0;
  size_t lastRunLength_ = 1;
  size_t pairedRunLength_ = 1;
};

}  // namespace

Method30DecodeResult DecodeMethod30(Method30Variant variant, const uint8_t* stream,
                                    size_t streamBytes, int32_t lineBytes, int32_t lineTotal,
                                    uint8_t* out) {
  if (lineBytes < 1 || lineTotal < 1) {
    Method30DecodeResult r;
    r.error = "line size or line count below 1";
    return r;
  }
  const size_t n = static_cast<size_t>(lineBytes);
  if (out == nullptr) return Decoder<false>(variant, stream, streamBytes, n).Run(lineTotal, out);
  return Decoder<true>(variant, stream, streamBytes, n).Run(lineTotal, out);
}

}  // namespace pagecolor
