// Clustered-dot screens and error diffusion declared in halftone.h.
#include "halftone.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <map>
#include <numeric>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pagecolor_host {

namespace {

// Cells per supercell at least: enough levels for a smooth ramp.
constexpr int64_t kMinCellsPerTile = 16;

struct CellVector {
  int32_t a, b;
};
// C, M, Y, K.
constexpr CellVector kPlaneCells[4] = {{5, 1}, {1, 5}, {5, 0}, {4, 4}};

int64_t FloorDiv(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
int64_t Mod(int64_t n, int64_t d) { return n - FloorDiv(n, d) * d; }

// PostScript's Euclidean spot at (u, v) in [-1, 1]: round dots that meet
// as a checkerboard at half ink; higher values get their dot first.
double EuclideanSpot(double u, double v) {
  u = u < 0 ? -u : u;
  v = v < 0 ? -v : v;
  if (u + v <= 1) return 1 - (u * u + v * v) / 2;
  return ((u - 1) * (u - 1) + (v - 1) * (v - 1)) / 2;
}

// kReversed[b] is b with its bits in the opposite order: a compare mask
// holds pixel x at bit x, a dot row at bit 7 - x.
struct ReversedBytes {
  uint8_t value[256];
  constexpr ReversedBytes() : value() {
    for (int b = 0; b < 256; ++b) {
      int r = 0;
      for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
      value[b] = static_cast<uint8_t>(r);
    }
  }
};
constexpr ReversedBytes kReversed;

// Dots of whole bytes: pixels i .. i + 8 * bytes of ink against threshold,
// bits from out on.
void ScreenBytes(const uint8_t* ink, const uint8_t* threshold, int64_t bytes, uint8_t* out) {
  int64_t b = 0;
#if defined(__SSE2__)
  for (; b + 2 <= bytes; b += 2) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ink + 8 * b));
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(threshold + 8 * b));
    // Unsigned a >= t, as max(a, t) == a.
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(a, t), a)));
    out[b] = kReversed.value[mask & 0xFF];
    out[b + 1] = kReversed.value[mask >> 8];
  }
#endif
  for (; b < bytes; ++b) {
    unsigned byte = 0;
    for (int j = 0; j < 8; ++j) byte = (byte << 1) | (ink[8 * b + j] >= threshold[8 * b + j] ? 1u : 0u);
    out[b] = static_cast<uint8_t>(byte);
  }
}

}  // namespace

bool ParseHalftone(std::string_view name, Halftone* halftone) {
  std::string lower;
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "screen") {
    *halftone = Halftone::kScreen;
    return true;
  }
  if (lower == "diffusion") {
    *halftone = Halftone::kDiffusion;
    return true;
  }
  return false;
}

const char* HalftoneName(Halftone halftone) {
  return halftone == Halftone::kScreen ? "screen" : "diffusion";
}

ScreenTile MakeScreenTile(int32_t a, int32_t b) {
  assert(a > 0 && b >= 0);
  const int64_t area = int64_t{a} * a + int64_t{b} * b;
  // The square (L, 0), (0, L) is a period of the cell lattice.
  const int64_t period = area / std::gcd<int64_t>(a, b);
  int64_t repeat = 1;
  while (repeat * repeat * period * period / area < kMinCellsPerTile) ++repeat;
  const int64_t size = period * repeat;
  const int64_t pixels = size * size;
  const int64_t cells = pixels / area;

  // Pixel centres (x + 1/2, y + 1/2) in cell coordinates, exactly, in units
  // of 1 / (2 area): u = (a X + b Y) / area, v = (-b X + a Y) / area.
  std::vector<std::pair<int64_t, int64_t>> position(static_cast<size_t>(pixels));
  std::map<std::pair<int64_t, int64_t>, int64_t> rankOf;
  for (int64_t y = 0; y < size; ++y)
    for (int64_t x = 0; x < size; ++x) {
      int64_t u = a * (2 * x + 1) + b * (2 * y + 1), v = -b * (2 * x + 1) + a * (2 * y + 1);
      position[static_cast<size_t>(y * size + x)] = {Mod(u, 2 * area), Mod(v, 2 * area)};
      rankOf.emplace(position[static_cast<size_t>(y * size + x)], 0);
    }
  assert(static_cast<int64_t>(rankOf.size()) == area);
  // Every cell holds the same `area` offsets: rank them by the spot.
  std::vector<std::pair<double, std::pair<int64_t, int64_t>>> byspot;
  for (const auto& entry : rankOf) {
    double u = static_cast<double>(entry.first.first) / static_cast<double>(area) - 1;
    double v = static_cast<double>(entry.first.second) / static_cast<double>(area) - 1;
    byspot.push_back({-EuclideanSpot(u, v), entry.first});
  }
  std::sort(byspot.begin(), byspot.end());
  for (size_t r = 0; r < byspot.size(); ++r) rankOf[byspot[r].second] = static_cast<int64_t>(r);
  const std::pair<int64_t, int64_t> centre = byspot[0].second;

  // A cell is named by the tile pixel holding its first dot.
  std::vector<int64_t> cellOf(static_cast<size_t>(pixels));
  std::map<int64_t, int64_t> cellIndex;
  for (int64_t y = 0; y < size; ++y)
    for (int64_t x = 0; x < size; ++x) {
      auto [ru, rv] = position[static_cast<size_t>(y * size + x)];
      int64_t du = centre.first - ru, dv = centre.second - rv;
      int64_t dx = (du * a - dv * b) / (2 * area), dy = (du * b + dv * a) / (2 * area);
      int64_t at = Mod(y + dy, size) * size + Mod(x + dx, size);
      cellOf[static_cast<size_t>(y * size + x)] = at;
      cellIndex.emplace(at, 0);
    }
  assert(static_cast<int64_t>(cellIndex.size()) == cells);
  (void)cells;

  // Cells take their turn farthest first from those before them (on the
  // torus), so that the dots of a supercell grow evenly over it.
  std::vector<int64_t> centres;
  for (const auto& entry : cellIndex) centres.push_back(entry.first);
  auto distance = [&](int64_t p, int64_t q) {
    int64_t dx = std::abs(p % size - q % size), dy = std::abs(p / size - q / size);
    dx = std::min(dx, size - dx);
    dy = std::min(dy, size - dy);
    return dx * dx + dy * dy;
  };
  std::vector<int64_t> nearest(centres.size(), INT64_MAX);
  std::vector<bool> taken(centres.size(), false);
  for (size_t turn = 0; turn < centres.size(); ++turn) {
    size_t best = 0;
    int64_t bestDistance = -1;
    for (size_t i = 0; i < centres.size(); ++i)
      if (!taken[i] && nearest[i] > bestDistance) {
        best = i;
        bestDistance = nearest[i];
      }
    taken[best] = true;
    cellIndex[centres[best]] = static_cast<int64_t>(turn);
    for (size_t i = 0; i < centres.size(); ++i)
      nearest[i] = std::min(nearest[i], distance(centres[i], centres[best]));
  }

  // Pixel order: rank in the cell first, then the cell's turn. A flat ink v
  // lights the first k(v) = (v N + 127) / 255 of the N pixels.
  const int64_t n = static_cast<int64_t>(centres.size());
  std::vector<uint8_t> thresholdOfOrder(static_cast<size_t>(pixels));
  for (int v = 255; v >= 1; --v) {
    int64_t k = (v * pixels + 127) / 255;
    for (int64_t o = 0; o < k; ++o) thresholdOfOrder[static_cast<size_t>(o)] = static_cast<uint8_t>(v);
  }
  ScreenTile tile;
  tile.size = static_cast<int32_t>(size);
  tile.thresholds.resize(static_cast<size_t>(pixels));
  for (int64_t i = 0; i < pixels; ++i) {
    int64_t order = rankOf[position[static_cast<size_t>(i)]] * n + cellIndex[cellOf[static_cast<size_t>(i)]];
    tile.thresholds[static_cast<size_t>(i)] = thresholdOfOrder[static_cast<size_t>(order)];
  }
  return tile;
}

const ScreenTile& PlaneScreen(int planes, int plane) {
  static const ScreenTile kTiles[4] = {
      MakeScreenTile(kPlaneCells[0].a, kPlaneCells[0].b),
      MakeScreenTile(kPlaneCells[1].a, kPlaneCells[1].b),
      MakeScreenTile(kPlaneCells[2].a, kPlaneCells[2].b),
      MakeScreenTile(kPlaneCells[3].a, kPlaneCells[3].b),
  };
  return kTiles[planes == 4 ? std::clamp(plane, 0, 3) : 3];
}

Halftoner::Halftoner(Halftone kind, int planes, int64_t widthPixels, int64_t originX, int64_t originY)
    : kind_(kind), planes_(planes == 4 ? 4 : 1), width_(std::max<int64_t>(0, widthPixels)) {
  const size_t planeCount = static_cast<size_t>(planes_);
  if (kind_ == Halftone::kScreen) {
    rows_.resize(planeCount);
    tileSize_.resize(planeCount);
    for (int p = 0; p < planes_; ++p) {
      const ScreenTile& tile = PlaneScreen(planes_, p);
      tileSize_[p] = tile.size;
      std::vector<uint8_t>& rows = rows_[p];
      rows.resize(static_cast<size_t>(tile.size * width_));
      for (int64_t y = 0; y < tile.size; ++y) {
        const uint8_t* tileRow = &tile.thresholds[static_cast<size_t>(Mod(y + originY, tile.size) * tile.size)];
        uint8_t* row = rows.data() + static_cast<size_t>(y * width_);
        int64_t column = Mod(originX, tile.size);
        for (int64_t x = 0; x < width_; ++x) {
          row[x] = tileRow[column];
          if (++column == tile.size) column = 0;
        }
      }
    }
  } else {
    current_.assign(planeCount, std::vector<int32_t>(static_cast<size_t>(width_) + 2, 0));
    next_ = current_;
    leftToRight_.assign(planeCount, true);
  }
}

void Halftoner::StartPage() {
  for (auto& row : current_) std::fill(row.begin(), row.end(), 0);
  for (auto& row : next_) std::fill(row.begin(), row.end(), 0);
  std::fill(leftToRight_.begin(), leftToRight_.end(), true);
}

void Halftoner::HalftoneRow(int plane, const uint8_t* ink, int64_t x0, int64_t count, int64_t y,
                            uint8_t* bits) {
  assert(plane >= 0 && plane < planes_);
  if (x0 < 0) {
    ink -= x0;
    count += x0;
    x0 = 0;
  }
  count = std::min(count, width_ - x0);
  if (count <= 0) return;
  if (kind_ == Halftone::kScreen) {
    Screen(plane, ink, x0, count, y, bits);
  } else {
    Diffuse(plane, ink, x0, count, bits);
  }
}

void Halftoner::Screen(int plane, const uint8_t* ink, int64_t x0, int64_t count, int64_t y,
                       uint8_t* bits) {
  const uint8_t* threshold =
      &rows_[plane][static_cast<size_t>(Mod(y, tileSize_[plane]) * width_ + x0)];
  int64_t i = 0;
  // Up to the first whole byte, one bit at a time.
  for (; i < count && (x0 + i) % 8 != 0; ++i) {
    int64_t bit = x0 + i;
    uint8_t mask = static_cast<uint8_t>(0x80u >> (bit & 7));
    bits[bit >> 3] = ink[i] >= threshold[i] ? bits[bit >> 3] | mask : bits[bit >> 3] & ~mask;
  }
  const int64_t bytes = (count - i) / 8;
  ScreenBytes(ink + i, threshold + i, bytes, bits + ((x0 + i) >> 3));
  i += 8 * bytes;
  for (; i < count; ++i) {
    int64_t bit = x0 + i;
    uint8_t mask = static_cast<uint8_t>(0x80u >> (bit & 7));
    bits[bit >> 3] = ink[i] >= threshold[i] ? bits[bit >> 3] | mask : bits[bit >> 3] & ~mask;
  }
}

void Halftoner::Diffuse(int plane, const uint8_t* ink, int64_t x0, int64_t count, uint8_t* bits) {
  std::vector<int32_t>& current = current_[plane];
  std::vector<int32_t>& next = next_[plane];
  const bool forward = leftToRight_[plane];
  const int64_t step = forward ? 1 : -1;
  int64_t i = forward ? 0 : count - 1;
  for (int64_t n = 0; n < count; ++n, i += step) {
    const int64_t x = x0 + i;
    const size_t at = static_cast<size_t>(x + 1);
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (x & 7));
    uint8_t& byte = bits[x >> 3];
    // No ink and full ink are kept as they are and pass nothing on.
    if (ink[i] == 0 || ink[i] == 255) {
      byte = ink[i] ? byte | mask : byte & ~mask;
      continue;
    }
    // Errors are kept in sixteenths so the 7/3/5/1 split stays exact.
    int32_t value = ink[i] * 16 + current[at];
    int32_t error = value;
    if (value >= 128 * 16) {
      byte |= mask;
      error = value - 255 * 16;
    } else {
      byte &= ~mask;
    }
    current[at + step] += error * 7 / 16;
    next[at - step] += error * 3 / 16;
    next[at] += error * 5 / 16;
    next[at + step] += error / 16;
  }
  current.swap(next);
  std::fill(next.begin(), next.end(), 0);
  // Guards collect what fell off the edges; it must not come back.
  current.front() = current.back() = 0;
  leftToRight_[plane] = !forward;
}

}  // namespace pagecolor_host
