// Per page of the corpus: the method-30 encoder of each variant, LZ4
// (LZ4_compress_default) and zlib level 1 over every band plane (64-line
// bands of 4960 bytes, the last one shorter, each plane separately), against
// memcpy of the same band planes into one band buffer, the physical floor.
// The encoder gets the band emitter's capacity, 64 x lineBytes; a plane that
// does not fit counts as its raw size, as the emitter would then send it.
#include <lz4.h>
#include <zlib.h>

#include "compress/band_encoder.h"
#include "page_corpus.h"

namespace pagebench {
namespace {

// The page's band planes one after another: band 0 plane 0, band 0 plane 1, ...
struct BandPlanes {
  std::string key;
  std::vector<uint8_t> bytes;
  std::vector<size_t> offset;
  std::vector<int32_t> lines;
  int32_t lineBytes = 0;
};

const BandPlanes& BandPlanesOf(const PageImage& page) {
  static BandPlanes planes;
  if (planes.key == page.key) return planes;
  planes = BandPlanes{};
  planes.key = page.key;
  planes.lineBytes = page.lineBytes;
  planes.bytes.resize(size_t(page.rawBytes()));
  size_t at = 0;
  for (int32_t top = 0; top < kHeightLines; top += kBandLines) {
    const int32_t lines = std::min(kBandLines, kHeightLines - top);
    for (int32_t p = 0; p < page.planes; ++p) {
      planes.offset.push_back(at);
      planes.lines.push_back(lines);
      for (int32_t y = 0; y < lines; ++y) {
        const uint8_t* row = page.host.data() + size_t(top + y) * page.hostLineBytes() +
                             size_t(p) * page.srcStride;
        std::memcpy(&planes.bytes[at], row, size_t(page.lineBytes));
        at += size_t(page.lineBytes);
      }
    }
  }
  return planes;
}

enum class Op { kMemcpy, kLz4, kZlib1, kLineAligned, kContinuous };
const char* const kOpNames[] = {"memcpy", "lz4", "zlib1", "m30aligned", "m30continuous"};

void RunPlanes(benchmark::State& state, const std::string& doc, Raster raster, Op op) {
  const PageImage& page = LoadPage(doc, raster);
  if (!page.ok) {
    state.SkipWithError("page not rendered (run bench/corpus.sh)");
    for (auto _ : state) {}
    return;
  }
  const BandPlanes& planes = BandPlanesOf(page);
  const size_t planeBytes = size_t(kBandLines) * size_t(planes.lineBytes);
  std::vector<uint8_t> out(size_t(LZ4_compressBound(int(planeBytes))) + compressBound(planeBytes));
  std::vector<uint8_t> reference(6 * size_t(planes.lineBytes));
  z_stream zs{};
  deflateInit(&zs, 1);
  double outBytes = 0, overflows = 0;
  auto body = [&] {
    outBytes = overflows = 0;
    for (size_t i = 0; i < planes.offset.size(); ++i) {
      const uint8_t* in = planes.bytes.data() + planes.offset[i];
      const int32_t size = planes.lines[i] * planes.lineBytes;
      double packed = 0;
      switch (op) {
        case Op::kMemcpy:
          std::memcpy(out.data(), in, size_t(size));
          benchmark::ClobberMemory();
          packed = size;
          break;
        case Op::kLz4:
          packed = LZ4_compress_default(reinterpret_cast<const char*>(in),
                                        reinterpret_cast<char*>(out.data()), size, int(out.size()));
          break;
        case Op::kZlib1:
          deflateReset(&zs);
          zs.next_in = const_cast<uint8_t*>(in);
          zs.avail_in = uInt(size);
          zs.next_out = out.data();
          zs.avail_out = uInt(out.size());
          deflate(&zs, Z_FINISH);
          packed = double(zs.total_out);
          break;
        case Op::kLineAligned:
        case Op::kContinuous: {
          const auto encoder =
              op == Op::kLineAligned ? pagecolor::encodeLineAligned : pagecolor::encodeContinuous;
          packed = encoder(in, planes.lineBytes, planes.lines[i], out.data(),
                           kBandLines * planes.lineBytes, reference.data());
          if (packed == 0) {
            packed = size;
            overflows += 1;
          }
          break;
        }
      }
      outBytes += packed;
    }
    benchmark::DoNotOptimize(outBytes);
  };
  Result result;
  result.seconds = MedianSeconds(state, body);
  result.rawBytes = page.rawBytes();
  result.outBytes = op == Op::kMemcpy ? 0 : outBytes;
  result.extra[0] = overflows;
  result.extra[1] = double(planes.offset.size());
  deflateEnd(&zs);
  Record(state, page.key + "/" + kOpNames[int(op)], result);
  if (overflows > 0) state.counters["overflows"] = overflows;
}

const bool kRegistered = [] {
  for (const Document& doc : Documents()) {
    for (Raster raster : {Raster::kCmyk, Raster::kGray, Raster::kMono, Raster::kCmykMono}) {
      const bool eightBit = !OneBit(raster);
      for (Op op : {Op::kMemcpy, Op::kLz4, Op::kZlib1, Op::kLineAligned, Op::kContinuous}) {
        if (!eightBit && op != Op::kMemcpy) continue;  // one-bit data is never compressed
        const std::string name = std::string("Page/") + doc.name + "/" + RasterName(raster) + "/" +
                                 kOpNames[int(op)];
        const std::string docName = doc.name;
        benchmark::RegisterBenchmark(name.c_str(), [docName, raster, op](benchmark::State& state) {
          RunPlanes(state, docName, raster, op);
        })->Iterations(Repetitions())->Unit(benchmark::kMillisecond);
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace pagebench
