// The custom size test declared in custom_media.h.
#include "custom_media.h"

#include <cups/cups.h>

#include <cstring>

namespace pagecolor_app {

bool IsCustomMediaKeyword(const char* keyword) {
  if (keyword == nullptr || std::strncmp(keyword, "custom_", 7) != 0) return false;
  if (std::strncmp(keyword, "custom_min_", 11) == 0 || std::strncmp(keyword, "custom_max_", 11) == 0) return false;
  // The size is the last part, as in every self-describing PWG name.
  const char* size = std::strrchr(keyword, '_');
  if (size == keyword + 6) return false;  // custom_WxH: no name part
  pwg_media_t* media = pwgMediaForPWG(keyword);
  return media != nullptr && media->width > 0 && media->length > 0;
}

}  // namespace pagecolor_app
