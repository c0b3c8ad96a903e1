// The one place where the printer application turns a raster line of the
// job (gray, sRGB, one-bit black) into the plug-in's ink planes. It crops
// the line to the printable area and hands the conversion to the shared
// line converter of the hosts, so every host follows one colour rule:
// ink = 255 - gray, and RGB to CMYK with full grey-component replacement
// (neutrals in K alone). Monochrome jobs of RGB pages are made gray first.
#ifndef PAGECOLOR_PRINTER_APP_INK_ADAPTER_H
#define PAGECOLOR_PRINTER_APP_INK_ADAPTER_H

#include <cups/raster.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ipp_job_settings.h"
#include "line_converter.h"

namespace pagecolor_app {

class InkAdapter {
 public:
  // header: the page as it arrives; area: the part that is printed;
  // colorMode: the plug-in mode chosen for the page. False with a reason
  // for a layout it cannot take.
  bool Configure(const cups_page_header2_t& header, const PrintableArea& area, int colorMode,
                 std::string* error) {
    return Configure(header, area, area.width, colorMode, error);
  }
  // frameWidth: the pixels of a line the plug-in takes for the paper, which
  // may differ from the area by a rounding of the client's page size; the
  // line is cut or filled with white to it.
  bool Configure(const cups_page_header2_t& header, const PrintableArea& area, unsigned frameWidth, int colorMode,
                 std::string* error);

  size_t hostLineBytes() const { return converter_.hostLineBytes(); }
  // line: header.cupsBytesPerLine bytes of the uncropped page.
  void Convert(const uint8_t* line, uint8_t* hostLine);

 private:
  pagecolor_host::LineConverter converter_;
  PrintableArea area_;
  unsigned bitsPerPixel_ = 8;
  unsigned copyWidth_ = 0;
  uint8_t white_ = 0xff;
  bool direct_ = true;
  std::vector<uint8_t> scratch_;
};

}  // namespace pagecolor_app

#endif
