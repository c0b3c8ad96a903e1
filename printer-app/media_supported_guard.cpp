// Lets a job name a paper size by a keyword that carries it (see
// custom_media.h). This definition stands in front of libcups's
// ippContainsString (the executable comes first in symbol lookup): such a
// keyword counts as contained in media-supported; every other question
// goes to the real one.
#include <cups/ipp.h>
#include <dlfcn.h>

#include <cstring>

#include "custom_media.h"

extern "C" __attribute__((visibility("default"))) int ippContainsString(ipp_attribute_t* attr, const char* value) {
  using Contains = int (*)(ipp_attribute_t*, const char*);
  // A document PAPPL could not tell the format of goes on to its job,
  // which is aborted naming the formats the printer takes.
  if (attr != nullptr && value == nullptr) {
    const char* name = ippGetName(attr);
    if (name != nullptr && std::strcmp(name, "document-format-supported") == 0) return 1;
  }
  if (attr != nullptr && pagecolor_app::IsSizedMediaKeyword(value)) {
    const char* name = ippGetName(attr);
    if (name != nullptr && std::strcmp(name, "media-supported") == 0) return 1;
  }
  static const auto real = reinterpret_cast<Contains>(dlsym(RTLD_NEXT, "ippContainsString"));
  return real != nullptr ? real(attr, value) : 0;
}
