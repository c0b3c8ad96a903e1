// Per page of the corpus: the method-30 encoder of each variant, LZ4
// (LZ4_compress_default) and zlib level 1 over every band plane (64-line
// bands of 4960 bytes, the last one shorter, each plane separately), against
// memcpy of the same band planes into one band buffer, the physical floor.
// One benchmark row per page runs all of them in turn, once per iteration,
// so that every codec sees the same machine; each keeps its own median.
// The caches are evicted before each of them: all start cold.
// The line-aligned encoder also runs on each level of its scans that the CPU
// has (m30aligned_sse2 and so on), so levels compare within one run.
// The encoder gets the band emitter's capacity, 64 x lineBytes; a plane that
// does not fit counts as its raw size, as the emitter would then send it.
#include <lz4.h>
#include <zlib.h>

#include "compress/band_encoder.h"
#include "page_corpus.h"

namespace pagebench {
namespace {

enum class Op {
  kMemcpy, kLz4, kZlib1, kLineAligned, kContinuous,
  kAlignedPortable, kAlignedSse2, kAlignedAvx2,
};
const char* const kOpNames[] = {"memcpy",         "lz4",           "zlib1",
                                "m30aligned",     "m30continuous", "m30aligned_portable",
                                "m30aligned_sse2", "m30aligned_avx2"};
constexpr Op kLevelOps[] = {Op::kAlignedPortable, Op::kAlignedSse2, Op::kAlignedAvx2};

const pagecolor::Method30Encoders* LevelOf(Op op) {
  const int level = int(op) - int(Op::kAlignedPortable);
  return level < 0 ? nullptr : pagecolor::Method30EncodersFor(pagecolor::EncoderPath(level));
}

struct Codec {
  const BandPlanes& planes;
  std::vector<uint8_t> out;
  std::vector<uint8_t> reference;
  z_stream zs{};
  explicit Codec(const BandPlanes& p) : planes(p) {
    const size_t planeBytes = size_t(kBandLines) * size_t(planes.lineBytes);
    out.resize(size_t(LZ4_compressBound(int(planeBytes))) + compressBound(planeBytes));
    reference.resize(6 * size_t(planes.lineBytes));
    deflateInit(&zs, 1);
  }
  ~Codec() { deflateEnd(&zs); }

  // Bytes produced over the page; overflows counts planes over capacity.
  double Run(Op op, double& overflows) {
    if (op == Op::kMemcpy) {
      CopyBandPlanes(planes, out.data());
      return 0;
    }
    if (op == Op::kLz4) return Lz4BandPlanes(planes, out);
    double total = 0;
    overflows = 0;
    for (size_t i = 0; i < planes.offset.size(); ++i) {
      const uint8_t* in = planes.bytes.data() + planes.offset[i];
      const int32_t size = planes.lines[i] * planes.lineBytes;
      double packed = 0;
      if (op == Op::kZlib1) {
        deflateReset(&zs);
        zs.next_in = const_cast<uint8_t*>(in);
        zs.avail_in = uInt(size);
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        deflate(&zs, Z_FINISH);
        packed = double(zs.total_out);
      } else {
        const auto encoder = op == Op::kLineAligned ? pagecolor::encodeLineAligned
                             : op == Op::kContinuous ? pagecolor::encodeContinuous
                                                     : LevelOf(op)->lineAligned;
        packed = encoder(in, planes.lineBytes, planes.lines[i], out.data(),
                         kBandLines * planes.lineBytes, reference.data());
        if (packed == 0) {
          packed = size;
          overflows += 1;
        }
      }
      total += packed;
    }
    benchmark::DoNotOptimize(total);
    return total;
  }
};

void RunPage(benchmark::State& state, const std::string& doc, Raster raster) {
  const PageImage& page = LoadPage(doc, raster);
  if (!page.ok) {
    state.SkipWithError("page not rendered (run bench/corpus.sh)");
    for (auto _ : state) {}
    return;
  }
  std::vector<Op> ops = {Op::kMemcpy};
  if (!OneBit(raster)) {
    ops = {Op::kMemcpy, Op::kLz4, Op::kZlib1, Op::kLineAligned, Op::kContinuous};
    for (Op op : kLevelOps)
      if (LevelOf(op) != nullptr) ops.push_back(op);
  }
  Codec codec(BandPlanesOf(page));
  std::vector<std::vector<double>> samples(ops.size());
  std::vector<double> outBytes(ops.size()), overflows(ops.size());
  for (size_t k = 0; k < ops.size(); ++k) outBytes[k] = codec.Run(ops[k], overflows[k]);  // warm-up
  for (auto _ : state) {
    for (size_t k = 0; k < ops.size(); ++k) {
      EvictCaches();  // every codec and the copy start from memory
      samples[k].push_back(Seconds([&] { codec.Run(ops[k], overflows[k]); }));
    }
  }
  for (size_t k = 0; k < ops.size(); ++k) {
    Result result;
    result.seconds = Median(samples[k]);
    result.rawBytes = page.rawBytes();
    result.outBytes = outBytes[k];
    result.extra[0] = overflows[k];
    result.extra[1] = double(codec.planes.offset.size());
    Results()[page.key + "/" + kOpNames[int(ops[k])]] = result;
    state.counters[std::string(kOpNames[int(ops[k])]) + "_MB/s"] =
        result.rawBytes / result.seconds / 1e6;
    if (ops[k] != Op::kMemcpy)
      state.counters[std::string(kOpNames[int(ops[k])]) + "_size%"] =
          100.0 * result.outBytes / result.rawBytes;
  }
}

}  // namespace

void RegisterPageBenchmarks(const std::string& doc, Raster raster) {
  const std::string name = "Page/" + doc + "/" + RasterName(raster);
  benchmark::RegisterBenchmark(name.c_str(), [doc, raster](benchmark::State& state) {
    RunPage(state, doc, raster);
  })->Iterations(Repetitions())->Unit(benchmark::kMillisecond);
}

}  // namespace pagebench
