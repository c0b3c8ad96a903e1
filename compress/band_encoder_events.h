// The token loop of band_encoder_kernel.h on a line's events (line_events.h)
// instead of its bytes: the same tokens and the same bits as EncodeLine, the
// decisions read from bits and every run's end found by counting zeros.
// Included by the kernel, inside its unnamed namespace, after EncodeLine.
#ifndef PAGECOLOR_COMPRESS_BAND_ENCODER_EVENTS_H
#define PAGECOLOR_COMPRESS_BAND_ENCODER_EVENTS_H

// The events of one line, found a stretch of kStretch bytes at a time from
// where the token coder first needs them; valid from the stretch's start
// (never after the token being coded) up to end.
template <class Scans>
class EventCursor {
 public:
  static constexpr size_t kStretch = 256;

  PAGECOLOR_INLINE EventCursor(const uint8_t* line, const uint8_t* above, size_t n,
                               events::LineEvents& ev)
      : line_(line), above_(above), n_(n), ev_(ev) {}

  const events::LineEvents& ev() const { return ev_; }
  // Whether the bits at x are found.
  PAGECOLOR_INLINE bool Has(size_t x) const { return x < end_; }
  // Finds the stretch that holds x; later stretches are found again.
  PAGECOLOR_INLINE void FindAt(size_t x) { FindFrom(x & ~size_t{31}); }

  // The first p >= x (x < end) where line[p] != line[p + 1], or n - 1: a
  // run of one byte that reaches the end of the events goes on by the byte
  // scan, which passes a long fill faster than finding its events would.
  PAGECOLOR_INLINE size_t RunLastFrom(size_t x) {
    const size_t z = events::FirstClear(ev_.equalNext, x);
    if (z != end_ || end_ == n_) [[likely]] return z;
    return Scans::RepeatEnd(line_, end_ + 1, n_, line_[end_]) - 1;
  }
  // First p >= x (x > the stretch's start) with line[p - 1] == line[p] ==
  // line[p + 1], or n.
  PAGECOLOR_INLINE size_t TripleFrom(size_t x) {
    for (;;) {
      const size_t p = x < end_ ? events::FirstTriple(ev_.equalNext, x, end_) : end_;
      if (p < end_ || end_ == n_) return p;
      x = x > end_ ? x : end_;
      FindFrom(end_);
    }
  }

 private:
  PAGECOLOR_INLINE void FindFrom(size_t from) {
    end_ = from + kStretch < n_ ? from + kStretch : n_;
    events::EventPass<Scans>::Find(line_, above_, from, end_, n_, ev_);
  }

  const uint8_t* line_;
  const uint8_t* above_;
  size_t n_;
  size_t end_ = 0;
  events::LineEvents& ev_;
};

// With kSearch, periods are sought (PeriodSearch); returns whether one was
// found. n <= kEventBytes.
template <bool kContinuous, bool kFirstLine, bool kSearch, class Scans>
PAGECOLOR_INLINE bool EncodeLineOnEvents(BitWriter& w, CodingState& s, const uint8_t* line,
                                         const uint8_t* above, size_t n,
                                         events::LineEvents& store) {
  using events::BitAt;
  EventCursor<Scans> c(line, above, n, store);
  const events::LineEvents& ev = c.ev();
  size_t x = 0;
  PeriodSearch period;
  while (x < n) {
    const uint32_t b = line[x];
    if (!c.Has(x)) {
      // Copy runs met outside the events are passed by the byte scan, and
      // no events are found for them: blank lines and margins cost no more
      // than before.
      if (b == above[x]) {
        const size_t z = Scans::CopyAboveEnd(line, above, x + 1, n);
        PutModeAndRun(w, s.context, kCopyAbove, z - x, z == n);
        const uint32_t runLast = line[z - 1];
        s.priorByte = runLast != s.lastByte ? s.lastByte : s.priorByte;
        s.lastByte = runLast;
        x = z;
        continue;
      }
      c.FindAt(x);
    }
    if (BitAt(ev.equalAbove, x)) {
      size_t z = events::FirstClear(ev.equalAbove, x + 1);
      // A run that reaches the end of the events goes on by the byte scan.
      if (z != n && !c.Has(z)) z = Scans::CopyAboveEnd(line, above, z, n);
      PutModeAndRun(w, s.context, kCopyAbove, z - x, z == n);
      const uint32_t runLast = line[z - 1];
      s.priorByte = runLast != s.lastByte ? s.lastByte : s.priorByte;
      s.lastByte = runLast;
      x = z;
      continue;
    }
    if (b == s.lastByte) {
      // Every byte from x up to the first whose successor differs is b.
      const size_t z = c.RunLastFrom(x) + 1;
      PutModeAndRun(w, s.context, kRepeat, z - x, z == n);
      s.RememberRun(z - x);
      x = kSearch ? period.template AfterRun<Scans>(w, s, line, above, z, n) : z;
      continue;
    }
    const int gap = b - s.lastByte;
    if (b == s.priorByte && (gap >= 8 || gap <= -8)) {
      const size_t z = c.RunLastFrom(x) + 1;
      PutModeAndRun(w, s.context, kSwap, z - x, z == n);
      s.RememberRun(z - x);
      s.context = kContext2;
      s.priorByte = s.lastByte;
      s.lastByte = b;
      x = kSearch ? period.template AfterRun<Scans>(w, s, line, above, z, n) : z;
      continue;
    }

    // As in EncodeLine: a literal run ends before the first byte that equals
    // both its neighbours; the repeat run after it ends where a byte's
    // successor first differs.
    size_t z = x + 1;
    if (!BitAt(ev.equalNext, x)) z = c.TripleFrom(x + 2);
    const size_t runEnd = z < n ? c.RunLastFrom(z - 1) + 1 : n;
    const size_t run = runEnd - z;
    if (z == x + 1) {
      const uint32_t up = above[x];
      const uint32_t left = x != 0 ? line[x - 1] : kFirstLine ? 0 : up;
      const uint32_t value = ValueCodeOf(b - Predict<kFirstLine>(left, up));
      const bool paired = (s.context == kContext4) & (run == s.pairedRunLength);
      const uint32_t mode = kModeCodes[s.context][paired ? kPaired : kSingle];
      const bool toEnd = runEnd == n;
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
      const uint32_t lastLiteral = line[z - 1];
      s.priorByte = line[z - 2] != lastLiteral ? line[z - 2] : line[z - 3];
      s.lastByte = lastLiteral;
    }
    x = runEnd;
  }
  return period.found();
}

// The masks where the level has an event pass, nothing where it has none.
struct NoEvents {};
template <class Scans>
using EventStore =
    std::conditional_t<events::EventPass<Scans>::kHas, events::LineEvents, NoEvents>;

// Codes line against above through the level's event pass where it has one
// and the line fits the masks, from the bytes otherwise.
template <bool kContinuous, bool kFirstLine, bool kSearch, class Scans>
PAGECOLOR_INLINE bool CodeLine(BitWriter& w, CodingState& s, const uint8_t* line,
                               const uint8_t* above, size_t n, EventStore<Scans>& ev) {
  if constexpr (events::EventPass<Scans>::kHas) {
    if (n <= events::kEventBytes) {
      return EncodeLineOnEvents<kContinuous, kFirstLine, kSearch, Scans>(w, s, line, above, n,
                                                                         ev);
    }
  }
  return EncodeLine<kContinuous, kFirstLine, kSearch, Scans>(w, s, line, above, n);
}

#endif
