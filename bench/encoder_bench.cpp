// Times both method-30 variants on band planes of 64 lines x 4960 bytes (an
// A4 line at 600 dpi) of five kinds, against memcpy, LZ4_compress_default
// and zlib level 1 on the same planes. Each kind runs its baselines first;
// the encoder rows then carry their throughput as ratios to them
// (vs_memcpy, vs_lz4, vs_zlib1; above 1 means the encoder is faster) and
// their stream size. The encoders get room for the whole stream, so random
// data is coded to the end instead of stopping at the band capacity; the
// fits counter says whether the stream would fit 64 x lineBytes.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "compress/band_encoder.h"

namespace {

constexpr int32_t kLineBytes = 4960;
constexpr int32_t kLines = 64;
constexpr size_t kPlaneBytes = size_t{kLineBytes} * kLines;

using Plane = std::vector<uint8_t>;

Plane ZeroPlane() { return Plane(kPlaneBytes, 0); }

// Lines of text on white: glyphs from a small set of stroke patterns, ink
// 255 with anti-aliased edges of 96, so most rows repeat the row above. The
// sparse page is about 90% white, the dense one about 50%.
Plane TextPlane(int textRows, int strokes, int gapPixels) {
  std::mt19937 rng(7);
  constexpr int kGlyphWidth = 22, kGlyphHeight = 30, kGlyphs = 40;
  std::vector<std::vector<uint8_t>> glyphs(kGlyphs,
                                           std::vector<uint8_t>(kGlyphWidth * kGlyphHeight));
  for (auto& g : glyphs) {
    for (int stroke = 0; stroke < strokes; ++stroke) {
      const bool vertical = rng() % 2 != 0;
      const int at = 3 + static_cast<int>(rng() % (vertical ? kGlyphWidth - 8 : kGlyphHeight - 8));
      for (int i = 0; i < (vertical ? kGlyphHeight : kGlyphWidth); ++i) {
        for (int t = 0; t < 4; ++t) {
          const uint8_t ink = t == 0 || t == 3 ? 96 : 255;
          const int r = vertical ? i : at + t, c = vertical ? at + t : i;
          g[r * kGlyphWidth + c] = std::max(g[r * kGlyphWidth + c], ink);
        }
      }
    }
  }
  Plane plane(kPlaneBytes, 0);
  constexpr int kLeftMargin = 300;
  for (int row = 0; row < textRows; ++row) {
    const int top = 2 + row * (kGlyphHeight + 2);
    std::vector<int> lineGlyphs;
    for (int x = kLeftMargin; x + kGlyphWidth < kLineBytes - kLeftMargin;
         x += kGlyphWidth + gapPixels) {
      lineGlyphs.push_back(rng() % 6 == 0 ? -1 : static_cast<int>(rng() % kGlyphs));
    }
    for (int y = top; y < top + kGlyphHeight; ++y) {
      for (size_t k = 0; k < lineGlyphs.size(); ++k) {
        if (lineGlyphs[k] < 0) continue;
        const auto& g = glyphs[lineGlyphs[k]];
        const int x0 = kLeftMargin + static_cast<int>(k) * (kGlyphWidth + gapPixels);
        std::memcpy(&plane[size_t(y) * kLineBytes + x0], &g[(y - top) * kGlyphWidth], kGlyphWidth);
      }
    }
  }
  return plane;
}
Plane SparseTextPlane() { return TextPlane(1, 3, 4); }
Plane DenseTextPlane() { return TextPlane(2, 9, 1); }

Plane GradientPlane() {
  Plane plane(kPlaneBytes);
  for (int y = 0; y < kLines; ++y) {
    for (int x = 0; x < kLineBytes; ++x) {
      plane[size_t(y) * kLineBytes + x] = static_cast<uint8_t>(x * 256 / kLineBytes + y / 4);
    }
  }
  return plane;
}

// A smooth picture with sensor-like noise of a few levels.
Plane PhotoPlane() {
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 3.0);
  Plane plane(kPlaneBytes);
  for (int y = 0; y < kLines; ++y) {
    for (int x = 0; x < kLineBytes; ++x) {
      const double v =
          128 + 70 * std::sin(x / 90.0) * std::cos(y / 25.0) + 30 * std::sin(x / 13.0 + y / 7.0);
      plane[size_t(y) * kLineBytes + x] =
          static_cast<uint8_t>(std::clamp(v + noise(rng), 0.0, 255.0));
    }
  }
  return plane;
}

Plane RandomPlane() {
  std::mt19937 rng(13);
  Plane plane(kPlaneBytes);
  for (auto& b : plane) b = static_cast<uint8_t>(rng());
  return plane;
}

struct Kind {
  const char* name;
  Plane (*make)();
};
const Kind kKinds[] = {
    {"zero", ZeroPlane},         {"text", SparseTextPlane}, {"denseText", DenseTextPlane},
    {"gradient", GradientPlane}, {"photo", PhotoPlane},     {"random", RandomPlane},
};

// Bytes per second of each baseline by kind, filled as the baselines run.
std::map<std::string, double>& BaselineRates() {
  static std::map<std::string, double> rates;
  return rates;
}

using Clock = std::chrono::steady_clock;

template <typename Body>
double TimeLoop(benchmark::State& state, Body body) {
  const auto start = Clock::now();
  for (auto _ : state) body();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlaneBytes));
  return seconds > 0 ? static_cast<double>(state.iterations() * kPlaneBytes) / seconds : 0;
}

void RunBaseline(benchmark::State& state, const Kind& kind, const std::string& codec) {
  const Plane plane = kind.make();
  std::vector<uint8_t> out(LZ4_compressBound(static_cast<int>(kPlaneBytes)) +
                           compressBound(kPlaneBytes));
  size_t size = 0;
  double rate = 0;
  if (codec == "memcpy") {
    rate = TimeLoop(state, [&] {
      std::memcpy(out.data(), plane.data(), kPlaneBytes);
      benchmark::ClobberMemory();
    });
    size = kPlaneBytes;
  } else if (codec == "lz4") {
    rate = TimeLoop(state, [&] {
      size = static_cast<size_t>(LZ4_compress_default(
          reinterpret_cast<const char*>(plane.data()), reinterpret_cast<char*>(out.data()),
          static_cast<int>(kPlaneBytes), static_cast<int>(out.size())));
      benchmark::DoNotOptimize(size);
    });
  } else {
    rate = TimeLoop(state, [&] {
      uLongf length = static_cast<uLongf>(out.size());
      if (compress2(out.data(), &length, plane.data(), kPlaneBytes, 1) != Z_OK) {
        state.SkipWithError("compress2 failed");
      }
      size = length;
      benchmark::DoNotOptimize(size);
    });
  }
  state.counters["bytes"] = static_cast<double>(size);
  BaselineRates()[std::string(kind.name) + "/" + codec] = rate;
}

void RunEncoder(benchmark::State& state, const Kind& kind, pagecolor::Method30Encoder encoder) {
  const Plane plane = kind.make();
  std::vector<uint8_t> out(2 * kPlaneBytes);
  std::vector<uint8_t> reference(6 * kLineBytes);
  int32_t size = 0;
  const double rate = TimeLoop(state, [&] {
    size = encoder(plane.data(), kLineBytes, kLines, out.data(), static_cast<int32_t>(out.size()),
                   reference.data());
    benchmark::DoNotOptimize(size);
    benchmark::ClobberMemory();
  });
  if (size == 0) state.SkipWithError("encoder returned 0");
  state.counters["bytes"] = size;
  state.counters["white"] =
      static_cast<double>(std::count(plane.begin(), plane.end(), 0)) / kPlaneBytes;
  state.counters["fits"] = size <= int64_t{kLines} * kLineBytes ? 1 : 0;
  for (const char* codec : {"memcpy", "lz4", "zlib1"}) {
    const auto found = BaselineRates().find(std::string(kind.name) + "/" + codec);
    if (found != BaselineRates().end() && found->second > 0) {
      state.counters[std::string("vs_") + codec] = rate / found->second;
    }
  }
}

const bool kRegistered = [] {
  for (const Kind& kind : kKinds) {
    for (const char* codec : {"memcpy", "lz4", "zlib1"}) {
      benchmark::RegisterBenchmark(
          (std::string("Baseline/") + codec + "/" + kind.name).c_str(),
          [&kind, codec](benchmark::State& state) { RunBaseline(state, kind, codec); });
    }
    benchmark::RegisterBenchmark((std::string("Method30/lineAligned/") + kind.name).c_str(),
                                 [&kind](benchmark::State& state) {
                                   RunEncoder(state, kind, pagecolor::encodeLineAligned);
                                 });
    benchmark::RegisterBenchmark(
        (std::string("Method30/continuous/") + kind.name).c_str(),
        [&kind](benchmark::State& state) { RunEncoder(state, kind, pagecolor::encodeContinuous); });
  }
  return true;
}();

}  // namespace
