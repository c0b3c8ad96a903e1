// Recognition of an input's type by its first bytes, never by its name; the
// name only sharpens the message when the content is of no known type.
#include "image_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace pagecolor_print {

namespace {

// A PDF may carry a little junk before its header; readers look this far.
constexpr size_t kPdfHeaderWindow = 1024;

// Takes the text after the last dot, in lower case, but a dot before the last slash belongs to a
// folder: "scans.d/page" gives "", "scans.d/page.JPG" gives "jpg". The cast keeps tolower defined
// for bytes above 127.
std::string Extension(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

const char* FileTypeName(FileType type) {
  switch (type) {
    case FileType::kPng: return "PNG";
    case FileType::kPnm: return "PNM";
    case FileType::kTiff: return "TIFF";
    case FileType::kJpeg: return "JPEG";
    case FileType::kPdf: return "PDF";
    case FileType::kPostScript: return "PostScript";
    case FileType::kUnknown: break;
  }
  return "unknown";
}

FileType DetectFileType(const std::string& path, const std::string& name) {
  struct stat info;
  // The stat comes first so that a folder gets its own message; fopen may open one for reading and
  // fail only at the read.
  if (stat(path.c_str(), &info) != 0) throw InputError(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw InputError("is a folder, not a file");
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw InputError(std::strerror(errno));
  unsigned char head[kPdfHeaderWindow];
  size_t length = std::fread(head, 1, sizeof head, file);
  bool readError = std::ferror(file) != 0;
  // Saved before fclose, which may change errno.
  int readErrno = errno;
  std::fclose(file);
  if (readError) throw InputError(std::string("read error: ") + std::strerror(readErrno));
  if (length == 0) throw InputError("empty file");

  std::string_view bytes(reinterpret_cast<const char*>(head), length);
  // substr stops at the end of the bytes read, so a file shorter than the prefix compares unequal
  // instead of being read past its end.
  auto startsWith = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
  if (startsWith("\x89PNG\r\n\x1a\n")) return FileType::kPng;
  // The lengths are given because these signatures hold a NUL; without them "MM\0*" would shrink
  // to "MM" and match far too much.
  if (startsWith(std::string_view("II*\0", 4)) || startsWith(std::string_view("MM\0*", 4)) ||
      startsWith(std::string_view("II+\0", 4)) || startsWith(std::string_view("MM\0+", 4)))
    return FileType::kTiff;
  // Start of image, then the first marker of any kind.
  if (startsWith("\xff\xd8\xff")) return FileType::kJpeg;
  // The length test keeps head[2] from being read when fread never filled it.
  if (length >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' &&
      std::isspace(head[2]))
    return FileType::kPnm;
  // Searched for anywhere in the window, so it comes after the image signatures: a PNG with
  // "%PDF-" in its first bytes stays a PNG. It also comes before the PostScript test and wins over
  // a leading "%!".
  if (bytes.find("%PDF-") != std::string_view::npos) return FileType::kPdf;
  if (startsWith("%!") || startsWith("\x04%!") || startsWith("\xc5\xd0\xd3\xc6"))
    return FileType::kPostScript;

  // From here on every path throws, so kUnknown is never returned. The extension only picks the
  // message: plain text named photo.JPG gives "not a JPEG file".
  std::string ext = Extension(name.empty() ? path : name);
  static const struct { const char* ext; const char* name; } kClaims[] = {
      {"pdf", "PDF"}, {"ps", "PostScript"}, {"eps", "PostScript"}, {"png", "PNG"},
      {"tif", "TIFF"}, {"tiff", "TIFF"}, {"pnm", "PNM"}, {"pbm", "PNM"}, {"pgm", "PNM"},
      {"ppm", "PNM"}, {"pam", "PAM"},
      {"jpg", "JPEG"}, {"jpeg", "JPEG"}, {"jpe", "JPEG"}, {"jfif", "JPEG"}};
  for (const auto& claim : kClaims) {
    if (ext == claim.ext)
      throw InputError(std::string("not a ") + claim.name +
                       " file (its content is of no type this tool reads)");
  }
  throw InputError("unrecognised file type (not PDF, PostScript, PNG, PNM/PAM, TIFF or JPEG)");
}

}  // namespace pagecolor_print
