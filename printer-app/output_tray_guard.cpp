// Reports each output bin's own delivery (see output_tray.h). These
// definitions stand in front of libcups's (the executable comes first in
// symbol lookup): a printer-output-tray value is stored as
// OutputTrayValue makes it; every other octet string as it is given.
#include <cups/ipp.h>
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "output_tray.h"

namespace {

constexpr char kOutputTray[] = "printer-output-tray";

bool IsOutputTray(const char* name) { return name != nullptr && std::strcmp(name, kOutputTray) == 0; }

}  // namespace

extern "C" __attribute__((visibility("default"))) ipp_attribute_t* ippAddOctetString(ipp_t* ipp, ipp_tag_t group,
                                                                                    const char* name,
                                                                                    const void* data, int datalen) {
  using Add = ipp_attribute_t* (*)(ipp_t*, ipp_tag_t, const char*, const void*, int);
  static const auto real = reinterpret_cast<Add>(dlsym(RTLD_NEXT, "ippAddOctetString"));
  if (real == nullptr) return nullptr;
  if (!IsOutputTray(name) || data == nullptr || datalen <= 0) return real(ipp, group, name, data, datalen);
  std::string value = pagecolor_app::OutputTrayValue({static_cast<const char*>(data), static_cast<size_t>(datalen)});
  return real(ipp, group, name, value.data(), static_cast<int>(value.size()));
}

extern "C" __attribute__((visibility("default"))) int ippSetOctetString(ipp_t* ipp, ipp_attribute_t** attr,
                                                                       int element, const void* data, int datalen) {
  using Set = int (*)(ipp_t*, ipp_attribute_t**, int, const void*, int);
  static const auto real = reinterpret_cast<Set>(dlsym(RTLD_NEXT, "ippSetOctetString"));
  if (real == nullptr) return 0;
  if (attr == nullptr || *attr == nullptr || !IsOutputTray(ippGetName(*attr)) || data == nullptr || datalen <= 0)
    return real(ipp, attr, element, data, datalen);
  std::string value = pagecolor_app::OutputTrayValue({static_cast<const char*>(data), static_cast<size_t>(datalen)});
  return real(ipp, attr, element, value.data(), static_cast<int>(value.size()));
}
