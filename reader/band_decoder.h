// Reads a method-30 stream back into the lines of one band plane: the exact
// inverse of encodeLineAligned and encodeContinuous. Strict: a stream that
// is malformed, ends early, pads with bits other than 0, or carries bytes
// after the band's last line is an error. It never reads outside the stream
// nor writes outside out, and it reads each stream bit and writes each band
// byte once. The job reader's, not the plug-in's: it shares no code with the
// encoder.
#ifndef PAGECOLOR_READER_BAND_DECODER_H
#define PAGECOLOR_READER_BAND_DECODER_H

#include <cstddef>
#include <cstdint>

namespace pagecolor {

enum class Method30Variant { kLineAligned, kContinuous };

struct Method30DecodeResult {
  bool ok = false;
  // On failure: the byte offset in the stream where the fault was found and
  // a short static description of what was expected there.
  size_t errorOffset = 0;
  const char* error = nullptr;
};

// Decodes lineTotal lines of lineBytes bytes into out (lineTotal x lineBytes
// bytes). lineBytes and lineTotal must be at least 1. With out null the
// stream is checked exactly as strictly, nothing is written, and the time
// follows the stream's length rather than lineTotal x lineBytes.
Method30DecodeResult DecodeMethod30(Method30Variant variant, const uint8_t* stream,
                                    size_t streamBytes, int32_t lineBytes, int32_t lineTotal,
                                    uint8_t* out);

}  // namespace pagecolor

#endif
