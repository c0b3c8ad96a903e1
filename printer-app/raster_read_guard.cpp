// Records a client raster's line reads and ends its stream with the
// request body (see raster_read.h). These definitions stand in front of
// libcups's (the executable comes first in symbol lookup, and PAPPL calls
// them through its PLT).
#include <cups/raster.h>
#include <dlfcn.h>

#include "raster_read.h"

namespace {

// PAPPL reads a client's raster with httpRead2 on the client's connection.
ssize_t ReadRequestBody(void* context, unsigned char* buffer, size_t length) {
  http_t* http = static_cast<http_t*>(context);
  // The body has ended: libcups would wait for another chunk.
  if (httpGetState(http) == HTTP_STATE_POST_SEND) return 0;
  return httpRead2(http, reinterpret_cast<char*>(buffer), length);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) cups_raster_t* cupsRasterOpenIO(cups_raster_iocb_t iocb, void* ctx,
                                                                                 cups_mode_t mode) {
  using Open = cups_raster_t* (*)(cups_raster_iocb_t, void*, cups_mode_t);
  static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "cupsRasterOpenIO"));
  if (real == nullptr) return nullptr;
  if (mode == CUPS_RASTER_READ && ctx != nullptr &&
      reinterpret_cast<void*>(iocb) == reinterpret_cast<void*>(&httpRead2))
    iocb = ReadRequestBody;
  return real(iocb, ctx, mode);
}

extern "C" __attribute__((visibility("default"))) unsigned cupsRasterReadPixels(cups_raster_t* r, unsigned char* p,
                                                                               unsigned len) {
  using Read = unsigned (*)(cups_raster_t*, unsigned char*, unsigned);
  static const auto real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "cupsRasterReadPixels"));
  unsigned got = real != nullptr ? real(r, p, len) : 0;
  pagecolor_app::NoteRasterLine(len == 0 || got == len);
  return got;
}
