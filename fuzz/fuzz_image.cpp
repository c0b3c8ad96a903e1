// Reads the input as an image file through one of pagecolor-print's readers
// (PAGECOLOR_FUZZ_READER names its Open function) and checks:
// - every page the reader gives has both sides in 1..kMaxImageSide and one
//   of the three pixel formats;
// - every row fills exactly width x channels bytes (the row is a block of
//   that size, so a longer store shows under ASan) and reading the rows of
//   a page and moving on never fails in any other way than InputError;
// - recognition by content never throws anything but InputError.
// Work per input is capped (kRowBytesBudget); the reader is then dropped
// mid-page, which it must survive too. The file lives in memory.
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/memory_file.h"
#include "image_input.h"

namespace {

using pagecolor_print::InputError;
using pagecolor_print::PageInfo;
using pagecolor_print::PixelFormat;

constexpr int64_t kRowBytesBudget = int64_t{4} << 20;
constexpr int kMaxPages = 16;

// The input as a file of its own, by a path that opens it afresh.
std::string AsFile(const uint8_t* data, size_t size) {
  return "/proc/self/fd/" + std::to_string(pagecolor_fuzz::MemoryFile("fuzz-image", data, size));
}

void ReadPages(const std::string& path) {
  std::unique_ptr<pagecolor_print::PageSource> source = pagecolor_print::PAGECOLOR_FUZZ_READER(path);
  FUZZ_CHECK(source != nullptr);
  int64_t budget = kRowBytesBudget;
  PageInfo info;
  for (int page = 0; page < kMaxPages && source->NextPage(&info); ++page) {
    FUZZ_CHECK(info.width >= 1 && info.width <= pagecolor_print::kMaxImageSide, info.width);
    FUZZ_CHECK(info.height >= 1 && info.height <= pagecolor_print::kMaxImageSide, info.height);
    FUZZ_CHECK(info.format == PixelFormat::kGray || info.format == PixelFormat::kRgb ||
               info.format == PixelFormat::kCmyk, int(info.format));
    const int64_t rowBytes = info.width * pagecolor_print::Channels(info.format);
    std::unique_ptr<uint8_t[]> row;
    for (int64_t y = 0; y < info.height; ++y) {
      if (budget < rowBytes) return;  // enough work for one input
      budget -= rowBytes;
      if (!row) row.reset(new uint8_t[size_t(rowBytes)]);
      source->ReadRow(row.get());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = AsFile(data, size);
  try {
    pagecolor_print::DetectFileType(path);
  } catch (const InputError&) {
  }
  try {
    ReadPages(path);
  } catch (const InputError&) {
  }
  return 0;
}
