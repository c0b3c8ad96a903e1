// Writes the --dump-raster files; each goes to NAME.part and is renamed
// when its page ends, so an interrupted job leaves no complete-looking page.
#include "raster_dump.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "pagecolor.h"

namespace pagecolor_print {

// Writes each page's host lines to netpbm files, one per plane, with page 12 of an eight-bit
// four-plane mode going to page-0012-c.pgm through page-0012-k.pgm. BeginPage opens the files and
// writes their headers, Lines splits the interleaved planes among them, and EndPage closes and
// renames them. files_ and names_ run in parallel in plane order. A page that is not ended is
// dropped by the next BeginPage or the destructor.
std::vector<std::string> DumpFileNames(int page, int32_t colorMode) {
  char base[32];
  std::snprintf(base, sizeof base, "page-%04d", page);
  const char* ext = PAGECOLOR_ONE_BIT(colorMode) ? ".pbm" : ".pgm";
  if (PAGECOLOR_PLANES(colorMode) == 1) return {std::string(base) + ext};
  std::vector<std::string> names;
  for (const char* plane : {"-c", "-m", "-y", "-k"}) names.push_back(std::string(base) + plane + ext);
  return names;
}

// rowBytes_ is what a file row keeps of a host row's srcStride_ bytes: 1001 one-bit pixels need
// (1001 + 7) / 8 = 126.
RasterDump::RasterDump(std::string dir, int32_t colorMode, int32_t widthPixels, int32_t heightLines)
    : dir_(std::move(dir)),
      colorMode_(colorMode),
      width_(widthPixels),
      height_(heightLines),
      planes_(PAGECOLOR_PLANES(colorMode)),
      srcStride_(PAGECOLOR_SRC_STRIDE(colorMode, widthPixels)),
      rowBytes_(PAGECOLOR_ONE_BIT(colorMode) ? (widthPixels + 7) / 8 : widthPixels),
      zeros_(static_cast<size_t>(rowBytes_), 0) {
  // An existing path is accepted here, and the stat below then rejects one that is not a folder.
  if (mkdir(dir_.c_str(), 0777) != 0 && errno != EEXIST)
    throw std::runtime_error(dir_ + ": cannot create raster dump folder: " + std::strerror(errno));
  struct stat info;
  if (stat(dir_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw std::runtime_error(dir_ + ": not a folder");
}

RasterDump::~RasterDump() { Discard(); }

void RasterDump::Discard() {
  for (size_t i = 0; i < files_.size(); ++i) {
    std::fclose(files_[i]);
    std::remove((names_[i] + ".part").c_str());
  }
  files_.clear();
}

void RasterDump::BeginPage(int page) {
  Discard();
  names_.clear();
  for (const std::string& name : DumpFileNames(page, colorMode_)) {
    std::string path = dir_ + "/" + name;
    std::FILE* file = std::fopen((path + ".part").c_str(), "wb");
    if (file == nullptr)
      throw std::runtime_error(path + ": cannot write raster dump: " + std::strerror(errno));
    // Recorded only once open, so if a later plane fails, Discard can still remove those before
    // it.
    names_.push_back(path);
    files_.push_back(file);
    if (PAGECOLOR_ONE_BIT(colorMode_))
      std::fprintf(file, "P4\n%d %d\n", width_, height_);
    else
      std::fprintf(file, "P5\n%d %d\n255\n", width_, height_);
  }
}

void RasterDump::Lines(const uint8_t* lines, int32_t count) {
  for (int32_t line = 0; line < count; ++line) {
    for (int32_t p = 0; p < planes_; ++p) {
      const uint8_t* row =
          lines ? lines + (static_cast<int64_t>(line) * planes_ + p) * srcStride_ : zeros_.data();
      // Write errors stay latched in the stream until EndPage asks ferror.
      std::fwrite(row, 1, static_cast<size_t>(rowBytes_), files_[static_cast<size_t>(p)]);
    }
  }
}

void RasterDump::EndPage() {
  for (size_t i = 0; i < files_.size(); ++i) {
    bool ok = std::ferror(files_[i]) == 0;
    // fclose comes first in the condition so that it runs even after an earlier error; it can also
    // fail itself while flushing.
    ok = std::fclose(files_[i]) == 0 && ok;
    files_[i] = nullptr;
    std::string part = names_[i] + ".part";
    if (!ok || std::rename(part.c_str(), names_[i].c_str()) != 0) {
      // Saved before the cleanup calls, which may change errno.
      int error = errno;
      std::remove(part.c_str());
      for (size_t j = i + 1; j < files_.size(); ++j) {
        std::fclose(files_[j]);
        std::remove((names_[j] + ".part").c_str());
      }
      files_.clear();
      throw std::runtime_error(names_[i] + ": cannot write raster dump: " + std::strerror(error));
    }
  }
  files_.clear();
}

}  // namespace pagecolor_print
