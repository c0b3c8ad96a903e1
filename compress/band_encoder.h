// Packs one plane of one band into the method-30 bit stream: copy-above,
// repeat and swap runs and predicted literals, announced by context-chosen
// prefix codes and packed least significant bit first.
// encodeLineAligned starts every line on a byte boundary; encodeContinuous
// packs all lines of the call into one unbroken stream. Both return the
// bytes stored at out, or 0 when lineBytes is 0, lineTotal is below 1, or
// the stream would not fit in capacity; nothing is ever stored at or past
// out + capacity. The first lineBytes bytes of reference are set to 0 and
// serve as the line above the first line; nothing else is written there.
// The strided entries read line y at band + y * rowStride, for bands whose
// lines sit in wider rows (four planes side by side in one host line); a
// rowStride below lineBytes returns 0 as an empty argument does. The plain
// entries are the case rowStride == lineBytes.
// The kernel is built on every level of byte scans this build has (portable,
// SSE2, AVX2); all give the same bytes. The entries below run on
// the widest level the CPU has; Method30EncodersFor gives each level's.
#ifndef PAGECOLOR_COMPRESS_BAND_ENCODER_H
#define PAGECOLOR_COMPRESS_BAND_ENCODER_H

#include <cstddef>
#include <cstdint>

namespace pagecolor {

using Method30Encoder = int32_t (*)(const uint8_t* band, int32_t lineBytes, int32_t lineTotal,
                                    uint8_t* out, int32_t capacity, uint8_t* reference);

using Method30StridedEncoder = int32_t (*)(const uint8_t* band, ptrdiff_t rowStride,
                                           int32_t lineBytes, int32_t lineTotal, uint8_t* out,
                                           int32_t capacity, uint8_t* reference);

enum class EncoderPath { kPortable, kSse2, kAvx2 };

struct Method30Encoders {
  EncoderPath path;
  Method30Encoder lineAligned;
  Method30Encoder continuous;
  Method30StridedEncoder lineAlignedStrided;
  Method30StridedEncoder continuousStrided;
};

// The entries of path, or null when this build or CPU lacks it.
const Method30Encoders* Method30EncodersFor(EncoderPath path);
// The widest path this CPU has, chosen once.
const Method30Encoders& WidestMethod30Encoders();
const char* EncoderPathName(EncoderPath path);

int32_t encodeLineAligned(const uint8_t* band, int32_t lineBytes, int32_t lineTotal, uint8_t* out,
                          int32_t capacity, uint8_t* reference);
int32_t encodeContinuous(const uint8_t* band, int32_t lineBytes, int32_t lineTotal, uint8_t* out,
                         int32_t capacity, uint8_t* reference);
int32_t encodeLineAlignedStrided(const uint8_t* band, ptrdiff_t rowStride, int32_t lineBytes,
                                 int32_t lineTotal, uint8_t* out, int32_t capacity,
                                 uint8_t* reference);
int32_t encodeContinuousStrided(const uint8_t* band, ptrdiff_t rowStride, int32_t lineBytes,
                                int32_t lineTotal, uint8_t* out, int32_t capacity,
                                uint8_t* reference);

}  // namespace pagecolor

#endif
