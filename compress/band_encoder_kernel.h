// The method-30 kernel behind the entries of band_encoder.h, built once per
// level of byte scans (byte_scans.h) by the unit of that level, which defines
// PAGECOLOR_KERNEL_TARGET as the target its scans need before it includes
// this; every level's entries are in the table KernelEncoders gives.
// The line-aligned and continuous variants differ only in where the partial
// byte is closed and in the escape code after a literal run that ends the
// line.
// Runs are found by word-wide forward scans (byte_scans.h), every code is one
// table lookup, and bits collect in an accumulator of the machine's word
// (64 bits, 32 on the 32-bit build) that is stored a word at a time while a
// word of capacity remains and a byte at a time, with the capacity test
// before each byte, near the end. Where thin lines make the same few tokens
// follow again and again, their bits are put again (PeriodSearch).
#ifndef PAGECOLOR_COMPRESS_BAND_ENCODER_KERNEL_H
#define PAGECOLOR_COMPRESS_BAND_ENCODER_KERNEL_H

#include <bit>
#include <cstddef>
#include <cstring>

#include "compress/band_encoder.h"
#include "compress/byte_scans.h"
#include "compress/value_codes.h"

#ifndef PAGECOLOR_KERNEL_TARGET
#define PAGECOLOR_KERNEL_TARGET
#endif

// The line coder and all it calls are inlined into each entry: a call left
// out of line that takes the writer by reference keeps the accumulator in
// memory, and every token then waits on its round trip through it.
#if defined(__GNUC__) || defined(__clang__)
#define PAGECOLOR_INLINE inline __attribute__((always_inline))
#else
#define PAGECOLOR_INLINE inline
#endif

namespace pagecolor {
// Each including unit has its own copy.
namespace {

// Mode codes in the value-code layout (bits | length << 16), indexed by
// context (2, 3, 4 as 0, 1, 2) and token.
enum Token { kCopyAbove, kRepeat, kSwap, kSingle, kPaired, kLiteralRun, kTokenCount };
constexpr uint32_t ModeCode(uint32_t bits, uint32_t length) { return bits | length << 16; }
constexpr uint32_t kModeCodes[3][kTokenCount] = {
    {ModeCode(0, 1), ModeCode(3, 3), ModeCode(1, 2), ModeCode(7, 4), 0, ModeCode(15, 5)},
    {ModeCode(3, 3), ModeCode(7, 4), ModeCode(15, 5), ModeCode(1, 2), 0, ModeCode(0, 1)},
    {ModeCode(3, 3), ModeCode(7, 4), ModeCode(15, 5), ModeCode(1, 2), ModeCode(0, 1),
     ModeCode(31, 5)},
};
constexpr int kContext2 = 0;
constexpr int kContext3 = 1;
constexpr int kContext4 = 2;

// Value-code index of a run chunk: 0 is sent as -128, an odd chunk c as
// (c - 1) / 2 and an even one as -c / 2.
constexpr uint32_t kChunkToEnd = 0x80;
constexpr uint32_t kChunkFull = 127;  // a chunk of 255: more chunks follow
constexpr uint32_t ChunkIndex(uint32_t chunk) {
  return chunk == 0 ? kChunkToEnd : (chunk & 1) ? chunk >> 1 : (256 - (chunk >> 1)) & 0xFF;
}

// The value code of every one-chunk run length, 0 standing for a run to the
// end of the line: one load where chunk index, then code, were two in a row
// on the path of nearly every token.
struct RunCodeTable {
  uint32_t code[256] = {};
  constexpr RunCodeTable() {
    for (uint32_t c = 0; c < 256; ++c) code[c] = kValueCodes[ChunkIndex(c)];
  }
};
constexpr RunCodeTable kRunCodes;

// The accumulator is a machine word: on the 32-bit build a 64-bit one sits
// in a register pair, and every shift of it costs three to six
// instructions and a register the token coder needs. One Put then carries
// at most kPutBits, so that the bits pending (fewer than 8) fit beside it.
#if UINTPTR_MAX > 0xFFFFFFFFu
using BitWord = uint64_t;
#else
using BitWord = uint32_t;
#endif
constexpr uint32_t kWordBytes = sizeof(BitWord);
constexpr uint32_t kPutBits = kWordBytes * 8 - 8;

inline void StoreWord(uint8_t* p, BitWord v) {
  if constexpr (std::endian::native == std::endian::big) {
    for (uint32_t i = 0; i < kWordBytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  } else {
    std::memcpy(p, &v, sizeof v);
  }
}

// Stores up to whole bytes of acc, lowest first, while out stays below end;
// returns how many it stored.
[[gnu::noinline]] inline uint32_t StoreWhileRoom(uint8_t* out, const uint8_t* end, BitWord acc,
                                                 uint32_t whole) {
  uint32_t k = 0;
  for (; k < whole && out + k != end; ++k) out[k] = static_cast<uint8_t>(acc >> (8 * k));
  return k;
}

class BitWriter {
 public:
  BitWriter(uint8_t* out, int32_t capacity) : begin_(out), op_(out), end_(out + capacity) {}

  // Needs fewer than 8 pending bits and length <= kPutBits; leaves fewer
  // than 8.
  PAGECOLOR_INLINE void Put(BitWord bits, uint32_t length) {
    acc_ |= bits << count_;
    count_ += length;
    if (end_ - op_ >= static_cast<ptrdiff_t>(kWordBytes)) [[likely]] {
      StoreWord(op_, acc_);
      const uint32_t whole = count_ >> 3;
      op_ += whole;
      acc_ >>= whole * 8;
      count_ &= 7;
    } else {
      PutBytesExactly();
    }
  }
  PAGECOLOR_INLINE void Put(uint32_t code) { Put(ValueCodeBits(code), ValueCodeLength(code)); }

  // Puts up to 56 bits, in pieces where one Put carries fewer.
  PAGECOLOR_INLINE void PutLong(uint64_t bits, uint32_t length) {
    if constexpr (kPutBits < 56) {
      for (; length > kPutBits; length -= kPutBits, bits >>= kPutBits) {
        Put(static_cast<BitWord>(bits) & ((BitWord{1} << kPutBits) - 1), kPutBits);
      }
    }
    Put(static_cast<BitWord>(bits), length);
  }

  // Pads the partial byte with zero bits.
  void Align() {
    if (count_ != 0) Put(0, 8 - count_);
  }

  bool failed() const { return failed_; }

  // Bits put so far.
  PAGECOLOR_INLINE uint64_t BitPosition() const {
    return static_cast<uint64_t>(op_ - begin_) * 8 + count_;
  }

  // Whether the bits put from bit position from on can be read back: at most
  // 56 of them, the writer not failed, and the word read from the byte that
  // holds the first inside the buffer.
  PAGECOLOR_INLINE bool CanRecall(uint64_t from) const {
    return !failed_ && BitPosition() - from <= 56 && end_ - (begin_ + (from >> 3)) >= 8;
  }
  // The bits put from bit position from on (CanRecall(from)), first lowest.
  PAGECOLOR_INLINE uint64_t Recall(uint64_t from) const {
    const uint64_t length = BitPosition() - from;
    const uint8_t* const first = begin_ + (from >> 3);
    // At most 7 stored bytes hold them (56 bits, less the pending ones, plus
    // the offset into the first); the pending bits follow in acc_.
    const uint32_t stored = static_cast<uint32_t>(op_ - first) * 8;
    const uint64_t bits =
        (scans::Load64(first) & ((uint64_t{1} << stored) - 1)) | uint64_t{acc_} << stored;
    return (bits >> (from & 7)) & ((uint64_t{1} << length) - 1);
  }

  // Puts the length bits of bits (1 to 56) times times over.
  PAGECOLOR_INLINE void PutRepeated(uint64_t bits, uint32_t length, size_t times) {
    if (length > kPutBits) {
      for (; times != 0; --times) PutLong(bits, length);
      return;
    }
    const uint32_t per = kPutBits / length;
    BitWord group = 0;
    for (uint32_t k = 0; k < per; ++k) group |= static_cast<BitWord>(bits) << (k * length);
    for (; times >= per; times -= per) Put(group, per * length);
    if (times != 0) {
      const uint32_t rest = static_cast<uint32_t>(times) * length;
      Put(group & ((BitWord{1} << rest) - 1), rest);
    }
  }

  // Stores the partial byte; returns the stream length, or 0 if it did not fit.
  int32_t Finish() {
    if (failed_) return 0;
    if (count_ != 0) {
      if (op_ == end_) return 0;
      *op_++ = static_cast<uint8_t>(acc_);
    }
    return static_cast<int32_t>(op_ - begin_);
  }

 private:
  // The byte stores near the end are out of line and take values only: no
  // call takes the writer's address, so it can live in registers.
  PAGECOLOR_INLINE void PutBytesExactly() {
    const uint32_t whole = count_ >> 3;
    const uint32_t stored = StoreWhileRoom(op_, end_, acc_, whole);
    op_ += stored;
    if (stored < whole) {
      failed_ = true;
      acc_ = 0;
      count_ = 0;
    } else {
      acc_ >>= stored * 8;
      count_ &= 7;
    }
  }

  uint8_t* begin_;
  uint8_t* op_;
  uint8_t* end_;
  BitWord acc_ = 0;
  uint32_t count_ = 0;
  bool failed_ = false;
};

inline uint32_t ValueCodeOf(uint32_t valueByte) { return kValueCodes[valueByte & 0xFF]; }

PAGECOLOR_INLINE void PutRun(BitWriter& w, size_t run, bool toEnd) {
  if (toEnd) {
    w.Put(ValueCodeOf(kChunkToEnd));
    return;
  }
  while (run >= 255) {
    w.Put(ValueCodeOf(kChunkFull));
    run -= 255;
  }
  w.Put(kRunCodes.code[run]);
}

// Whether a run's length is one chunk: a run that reaches the end of the
// line is sent as the chunk 0 whatever its length.
inline bool OneChunk(size_t run, bool toEnd) { return toEnd || run < 255; }
inline uint32_t OneChunkCode(size_t run, bool toEnd) {
  return kRunCodes.code[toEnd ? 0 : run];
}

// Two codes as one: first's bits, then second's.
constexpr uint64_t JoinedBits(uint32_t first, uint32_t second) {
  return ValueCodeBits(first) | uint64_t{ValueCodeBits(second)} << ValueCodeLength(first);
}
constexpr uint32_t JoinedLength(uint32_t first, uint32_t second) {
  return ValueCodeLength(first) + ValueCodeLength(second);
}

// A run token's mode code and one-chunk run code joined, by context, run
// token and run length (0 for a run to the end of the line): one load for
// the whole token. Bits in 0 to 23, length in 24 to 31.
struct ModeRunTable {
  uint32_t code[3][kSingle][256] = {};
  constexpr ModeRunTable() {
    for (int context = 0; context < 3; ++context) {
      for (int token = 0; token < kSingle; ++token) {
        for (uint32_t c = 0; c < 256; ++c) {
          const uint32_t mode = kModeCodes[context][token], run = kRunCodes.code[c];
          code[context][token][c] =
              static_cast<uint32_t>(JoinedBits(mode, run)) | JoinedLength(mode, run) << 24;
        }
      }
    }
  }
};
constexpr ModeRunTable kModeRunCodes;

PAGECOLOR_INLINE void PutModeAndRun(BitWriter& w, int context, Token token, size_t run,
                                    bool toEnd) {
  if (OneChunk(run, toEnd)) [[likely]] {
    const uint32_t code = kModeRunCodes.code[context][token][toEnd ? 0 : run];
    w.Put(code & 0xFFFFFF, code >> 24);
    return;
  }
  w.Put(kModeCodes[context][token]);
  PutRun(w, run, toEnd);
}

// Prediction of a literal from its left neighbour and the byte above it; the
// first line of a call predicts from the left alone.
template <bool kFirstLine>
inline uint32_t Predict(uint32_t left, uint32_t up) {
  if constexpr (kFirstLine) {
    return left;
  } else {
    return (left + up) >> 1;
  }
}

// Codes the differences of the literals line[from..to).
template <bool kFirstLine>
PAGECOLOR_INLINE void PutLiterals(BitWriter& w, const uint8_t* line, const uint8_t* above, size_t from,
                        size_t to) {
  // Left of position 0 stands 0 on the first line and above[0] on the
  // others, which makes the mean above[0] as the prediction requires.
  uint32_t left = from != 0 ? line[from - 1] : kFirstLine ? 0 : above[0];
  size_t i = from;
  // On the 32-bit build two codes share a Put where their lengths allow,
  // as nearly all do: two of 13 bits would not fit.
  if constexpr (kPutBits < 52) {
    for (; to - i >= 2; i += 2) {
      const uint32_t b0 = line[i], b1 = line[i + 1];
      const uint32_t c0 = ValueCodeOf(b0 - Predict<kFirstLine>(left, above[i]));
      const uint32_t c1 = ValueCodeOf(b1 - Predict<kFirstLine>(b0, above[i + 1]));
      const uint32_t l0 = ValueCodeLength(c0), l01 = l0 + ValueCodeLength(c1);
      if (l01 <= kPutBits) [[likely]] {
        w.Put(ValueCodeBits(c0) | BitWord{ValueCodeBits(c1)} << l0, l01);
      } else {
        w.Put(c0);
        w.Put(c1);
      }
      left = b1;
    }
  }
  // Four codes of at most 13 bits fit a 64-bit accumulator together.
  for (; kPutBits >= 52 && to - i >= 4; i += 4) {
    const uint32_t b0 = line[i], b1 = line[i + 1], b2 = line[i + 2], b3 = line[i + 3];
    const uint32_t c0 = ValueCodeOf(b0 - Predict<kFirstLine>(left, above[i]));
    const uint32_t c1 = ValueCodeOf(b1 - Predict<kFirstLine>(b0, above[i + 1]));
    const uint32_t c2 = ValueCodeOf(b2 - Predict<kFirstLine>(b1, above[i + 2]));
    const uint32_t c3 = ValueCodeOf(b3 - Predict<kFirstLine>(b2, above[i + 3]));
    const uint32_t l0 = ValueCodeLength(c0), l01 = l0 + ValueCodeLength(c1);
    const uint32_t l012 = l01 + ValueCodeLength(c2);
    const uint64_t bits = ValueCodeBits(c0) | uint64_t{ValueCodeBits(c1)} << l0 |
                          uint64_t{ValueCodeBits(c2)} << l01 | uint64_t{ValueCodeBits(c3)} << l012;
    w.PutLong(bits, l012 + ValueCodeLength(c3));
    left = b3;
  }
  for (; i < to; ++i) {
    const uint32_t b = line[i];
    w.Put(ValueCodeOf(b - Predict<kFirstLine>(left, above[i])));
    left = b;
  }
}

struct CodingState {
  int context = kContext2;
  // Bytes held in words: a byte the compiler spills is stored as a byte
  // and read back by the run scan's broadcast as a word, which stalls.
  uint32_t lastByte = 255;
  uint32_t priorByte = 0;
  size_t lastRunLength = 1;
  size_t pairedRunLength = 1;

  // Selects rather than branches here and below: which way these go
  // follows the picture and is mispredicted about as often as not.
  void RememberRun(size_t run) {
    pairedRunLength = run == lastRunLength ? run : pairedRunLength;
    lastRunLength = run;
  }

  // The fields that differ most often first, as most tests fail.
  bool operator==(const CodingState& o) const {
    return lastRunLength == o.lastRunLength && lastByte == o.lastByte &&
           priorByte == o.priorByte && pairedRunLength == o.pairedRunLength &&
           context == o.context;
  }
};

// The tokens from a token boundary to a later one where the coding state is
// the same again read only the bytes of that stretch, the one after it (a
// run ends at the first byte that breaks it) and the one before it (a
// literal's left neighbour). Where line and line above repeat with that
// stretch's length p, the same tokens follow again and again, as thin
// diagonals give them: their bits are put again without coding them. The
// search looks after repeat and swap runs only: thin lines give one in every
// period, the other tokens pay nothing for it, and the byte before either
// end of a stretch is then the run's, the state's last byte.
class PeriodSearch {
 public:
  // Periods longer than this are not sought.
  static constexpr size_t kMaxPeriod = 64;

  // Whether a period was put again.
  bool found() const { return found_; }

  // Called after a repeat or swap run that ends at x; returns where coding
  // goes on, from the same state.
  template <class Scans>
  PAGECOLOR_INLINE size_t AfterRun(BitWriter& w, const CodingState& s, const uint8_t* line,
                                   const uint8_t* above, size_t x, size_t n) {
    if (x - from_ > kMaxPeriod) {
      Start(w, s, x);
    } else if (s == state_) [[unlikely]] {
      const size_t resume = Replay<Scans>(w, line, above, x, n);
      if (resume != x) Start(w, s, resume);
      return resume;
    }
    return x;
  }

 private:
  PAGECOLOR_INLINE void Start(const BitWriter& w, const CodingState& s, size_t x) {
    from_ = x;
    state_ = s;
    bit_ = w.BitPosition();
  }

  // Puts the period [from_, x) again as often as the bytes after it allow:
  // each time, it and the byte after it repeat and lie before the line's end.
  template <class Scans>
  PAGECOLOR_INLINE size_t Replay(BitWriter& w, const uint8_t* line, const uint8_t* above,
                                 size_t x, size_t n) {
    const size_t p = x - from_;
    const size_t end = Scans::PeriodEnd(line, above, x, n, p);
    if (end - x <= p || !w.CanRecall(bit_)) return x;
    found_ = true;
    const size_t times = (end - 1 - x) / p;
    const uint64_t length = w.BitPosition() - bit_;
    w.PutRepeated(w.Recall(bit_), static_cast<uint32_t>(length), times);
    return x + times * p;
  }

  // The first run starts the search.
  size_t from_ = 0 - kMaxPeriod - 1;
  CodingState state_;
  uint64_t bit_ = 0;
  bool found_ = false;
};

// With kSearch, periods are sought (PeriodSearch); returns whether one was
// found.
template <bool kContinuous, bool kFirstLine, bool kSearch, class Scans>
PAGECOLOR_INLINE bool EncodeLine(BitWriter& w, CodingState& s, const uint8_t* line, const uint8_t* above,
                       size_t n) {
  size_t x = 0;
  PeriodSearch period;
  // A failed writer stores nothing more: the line is run to its end, and the
  // caller stops before the next.
  while (x < n) {
    const uint32_t b = line[x];
    if (b == above[x]) {
      const size_t z = Scans::CopyAboveEnd(line, above, x + 1, n);
      PutModeAndRun(w, s.context, kCopyAbove, z - x, z == n);
      const uint32_t runLast = line[z - 1];
      s.priorByte = runLast != s.lastByte ? s.lastByte : s.priorByte;
      s.lastByte = runLast;
      x = z;
      continue;
    }
    if (b == s.lastByte) {
      const size_t z = Scans::RepeatEnd(line, x + 1, n, b);
      PutModeAndRun(w, s.context, kRepeat, z - x, z == n);
      s.RememberRun(z - x);
      x = kSearch ? period.template AfterRun<Scans>(w, s, line, above, z, n) : z;
      continue;
    }
    const int gap = b - s.lastByte;
    if (b == s.priorByte && (gap >= 8 || gap <= -8)) {
      const size_t z = Scans::RepeatEnd(line, x + 1, n, b);
      PutModeAndRun(w, s.context, kSwap, z - x, z == n);
      s.RememberRun(z - x);
      s.context = kContext2;
      s.priorByte = s.lastByte;
      s.lastByte = b;
      x = kSearch ? period.template AfterRun<Scans>(w, s, line, above, z, n) : z;
      continue;
    }

    // Literals: the second joins if it differs from the first; later ones
    // join until a byte that equals both its neighbours, which begins the
    // repeat run that closes the token.
    size_t z = x + 1;
    if (z < n && line[z] != b) z = Scans::LiteralEnd(line, x + 1, n);
    const size_t runEnd = z < n ? Scans::RepeatEnd(line, z, n, line[z - 1]) : n;
    const size_t run = runEnd - z;
    if (z == x + 1) {
      const uint32_t up = above[x];
      const uint32_t left = x != 0 ? line[x - 1] : kFirstLine ? 0 : up;
      const uint32_t value = ValueCodeOf(b - Predict<kFirstLine>(left, up));
      const bool paired = (s.context == kContext4) & (run == s.pairedRunLength);
      const uint32_t mode = kModeCodes[s.context][paired ? kPaired : kSingle];
      const bool toEnd = runEnd == n;
      // The run length follows unless the literal ends the line or the paired
      // form implies it; selected without a branch, as pairing is erratic.
      const bool sendRun = run != 0 && !paired;
      if (OneChunk(run, toEnd) || !sendRun) [[likely]] {
        const uint32_t chunk = sendRun ? OneChunkCode(run, toEnd) : 0;
        const uint32_t head = JoinedLength(mode, value);
        if constexpr (kPutBits >= 31) {
          w.Put(JoinedBits(mode, value) | uint64_t{ValueCodeBits(chunk)} << head,
                head + ValueCodeLength(chunk));
        } else {
          w.Put(static_cast<BitWord>(JoinedBits(mode, value)), head);
          w.Put(ValueCodeBits(chunk), ValueCodeLength(chunk));
        }
      } else {
        w.Put(static_cast<BitWord>(JoinedBits(mode, value)), JoinedLength(mode, value));
        PutRun(w, run, toEnd);
      }
      if (run != 0) s.RememberRun(run);
      s.context = kContext4;
      s.priorByte = s.lastByte;
      s.lastByte = b;
    } else {
      w.Put(kModeCodes[s.context][kLiteralRun]);
      PutLiterals<kFirstLine>(w, line, above, x, z);
      if (kContinuous || z != n) w.Put(kEscapeCodeBits, kEscapeCodeLength);
      if (run != 0) {
        PutRun(w, run, runEnd == n);
        s.RememberRun(run);
      }
      s.context = kContext3;
      // At most the last two literals are equal, and the first two differ.
      const uint32_t lastLiteral = line[z - 1];
      s.priorByte = line[z - 2] != lastLiteral ? line[z - 2] : line[z - 3];
      s.lastByte = lastLiteral;
    }
    x = runEnd;
  }
  return period.found();
}

// Where a band's coding stands between runs of lines: the next line, y, is
// read at band + y * step.
struct LineRun {
  BitWriter w;
  CodingState s;
  int32_t y;
};

// Codes lines from r.y on up to a line to search (below) or the last; the
// band's first line, coded against reference, is never searched. Each line
// coder has a function and registers of its own, writer and state copied in
// and out: inlined side by side, the plain one spilled more and ran
// pictures without periods up to 10 % slower.
template <bool kContinuous, class Scans>
[[gnu::noinline]] PAGECOLOR_KERNEL_TARGET void CodePlainLines(LineRun& r, const uint8_t* band, ptrdiff_t step, size_t n,
                                      int32_t lineTotal, const uint8_t* reference) {
  BitWriter w = r.w;
  CodingState s = r.s;
  int32_t y = r.y;
  const uint8_t* line = band + y * step;
  if (y == 0) {
    EncodeLine<kContinuous, true, false, Scans>(w, s, line, reference, n);
    if (!kContinuous) w.Align();
    ++y;
  } else {
    line -= step;
  }
  for (; y < lineTotal && !w.failed() && (y & 15) != 1; ++y) {
    EncodeLine<kContinuous, false, false, Scans>(w, s, line + step, line, n);
    if (!kContinuous) w.Align();
    line += step;
  }
  r = {w, s, y};
}

// The search costs pictures without periods several percent: a line is
// searched after one where a period was found, and every sixteenth line. Codes
// line r.y (not the first), and the lines after it while each finds a period.
template <bool kContinuous, class Scans>
[[gnu::noinline]] PAGECOLOR_KERNEL_TARGET void CodeSearchedLines(LineRun& r, const uint8_t* band, ptrdiff_t step, size_t n,
                                         int32_t lineTotal) {
  BitWriter w = r.w;
  CodingState s = r.s;
  int32_t y = r.y;
  const uint8_t* line = band + (y - 1) * step;
  bool found = true;
  for (; found && y < lineTotal && !w.failed(); ++y) {
    found = EncodeLine<kContinuous, false, true, Scans>(w, s, line + step, line, n);
    if (!kContinuous) w.Align();
    line += step;
  }
  r = {w, s, y};
}

// Line y is read at band + y * rowStride when kStrided, at band + y * n
// otherwise.
template <bool kContinuous, bool kStrided, class Scans>
PAGECOLOR_KERNEL_TARGET int32_t Encode(const uint8_t* band, ptrdiff_t rowStride, int32_t lineBytes, int32_t lineTotal,
               uint8_t* out, int32_t capacity, uint8_t* reference) {
  if (lineBytes <= 0) return 0;
  const size_t n = static_cast<size_t>(lineBytes);
  std::memset(reference, 0, n);
  if (lineTotal <= 0 || capacity <= 0 || rowStride < lineBytes) return 0;
  const ptrdiff_t step = kStrided ? rowStride : static_cast<ptrdiff_t>(n);

  LineRun r{BitWriter(out, capacity), CodingState{}, 0};
  while (r.y < lineTotal && !r.w.failed()) {
    CodePlainLines<kContinuous, Scans>(r, band, step, n, lineTotal, reference);
    if (r.y < lineTotal && !r.w.failed()) CodeSearchedLines<kContinuous, Scans>(r, band, step, n, lineTotal);
  }
  return r.w.Finish();
}

template <bool kContinuous, class Scans>
PAGECOLOR_KERNEL_TARGET int32_t EncodePlain(const uint8_t* band, int32_t lineBytes,
                                            int32_t lineTotal, uint8_t* out, int32_t capacity,
                                            uint8_t* reference) {
  return Encode<kContinuous, false, Scans>(band, lineBytes, lineBytes, lineTotal, out, capacity,
                                           reference);
}

template <bool kContinuous, class Scans>
PAGECOLOR_KERNEL_TARGET int32_t EncodeStrided(const uint8_t* band, ptrdiff_t rowStride,
                                              int32_t lineBytes, int32_t lineTotal, uint8_t* out,
                                              int32_t capacity, uint8_t* reference) {
  return Encode<kContinuous, true, Scans>(band, rowStride, lineBytes, lineTotal, out, capacity,
                                          reference);
}

// The four entries of one level.
template <class Scans>
constexpr Method30Encoders KernelEncoders(EncoderPath path) {
  return {path, EncodePlain<false, Scans>, EncodePlain<true, Scans>, EncodeStrided<false, Scans>,
          EncodeStrided<true, Scans>};
}

}  // namespace
}  // namespace pagecolor

#endif
