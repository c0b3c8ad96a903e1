// Readers for the image files pagecolor-print takes (PNG, PNM/PAM, TIFF, JPEG),
// recognition of every input type by its first bytes, and opening a file as
// a PageSource.
#ifndef PAGECOLOR_TOOLS_PRINT_IMAGE_INPUT_H
#define PAGECOLOR_TOOLS_PRINT_IMAGE_INPUT_H

#include <cstdio>
#include <memory>
#include <string>

#include "print_pages.h"

namespace pagecolor_print {

enum class FileType { kUnknown, kPng, kPnm, kTiff, kJpeg, kPdf, kPostScript };

const char* FileTypeName(FileType type);

// Type by content. Throws InputError when the file cannot be read, is
// empty, is a folder, or its content is of no known type; name, when given,
// is the name the user knows the file by (for a spooled copy).
FileType DetectFileType(const std::string& path, const std::string& name = "");

// Reads a stream of PNM/PAM images, one page each, as netpbm and
// Ghostscript write them. Does not own the FILE.
std::unique_ptr<PageSource> NewPnmReader(std::FILE* file);

// Readers that open path themselves.
std::unique_ptr<PageSource> OpenPng(const std::string& path);
std::unique_ptr<PageSource> OpenPnm(const std::string& path);
std::unique_ptr<PageSource> OpenTiff(const std::string& path);
std::unique_ptr<PageSource> OpenJpeg(const std::string& path);

}  // namespace pagecolor_print

#endif
