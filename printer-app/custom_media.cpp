// The custom size test declared in custom_media.h.
#include "custom_media.h"

#include <cups/cups.h>

#include <cstring>

namespace pagecolor_app {

bool IsSizedMediaKeyword(const char* keyword) {
  if (keyword == nullptr) return false;
  // CLASS_NAME_SIZE: the size is the last part, the name the one before.
  const char* classEnd = std::strchr(keyword, '_');
  const char* sizeStart = std::strrchr(keyword, '_');
  if (classEnd == nullptr || classEnd == keyword || sizeStart == classEnd) return false;
  size_t nameLength = static_cast<size_t>(sizeStart - classEnd - 1);
  if (nameLength == 0 || (nameLength == 3 && (std::strncmp(classEnd + 1, "min", 3) == 0 ||
                                             std::strncmp(classEnd + 1, "max", 3) == 0)))
    return false;
  pwg_media_t* media = pwgMediaForPWG(keyword);
  return media != nullptr && media->width > 0 && media->length > 0;
}

}  // namespace pagecolor_app
