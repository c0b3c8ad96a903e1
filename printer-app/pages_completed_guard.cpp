// Gives every job a job-pages-completed attribute (see job_progress.h).
// This definition stands in front of libcups's ippAddString (the
// executable comes first in symbol lookup, and PAPPL calls it through its
// PLT): PAPPL adds job-printer-uri to a job's attributes once, as it
// creates or loads the job, and job-pages-completed follows it there. A
// loaded job's saved attributes, which PAPPL reads with ippReadFile after
// creating it, would repeat it; that call stands in front of libcups's too.
#include <cups/ipp.h>
#include <dlfcn.h>

#include <cstring>

#include "job_progress.h"

extern "C" __attribute__((visibility("default"))) ipp_attribute_t* ippAddString(
    ipp_t* ipp, ipp_tag_t group, ipp_tag_t valueTag, const char* name, const char* language, const char* value) {
  using Add = ipp_attribute_t* (*)(ipp_t*, ipp_tag_t, ipp_tag_t, const char*, const char*, const char*);
  static const auto real = reinterpret_cast<Add>(dlsym(RTLD_NEXT, "ippAddString"));
  if (real == nullptr) return nullptr;
  ipp_attribute_t* attr = real(ipp, group, valueTag, name, language, value);
  if (attr != nullptr && group == IPP_TAG_JOB && name != nullptr && std::strcmp(name, "job-printer-uri") == 0 &&
      ippFindAttribute(ipp, "job-pages-completed", IPP_TAG_ZERO) == nullptr)
    pagecolor_app::AddPagesCompleted(ipp);
  return attr;
}

extern "C" __attribute__((visibility("default"))) ipp_state_t ippReadFile(int fd, ipp_t* ipp) {
  using Read = ipp_state_t (*)(int, ipp_t*);
  static const auto real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "ippReadFile"));
  if (real == nullptr) return IPP_STATE_ERROR;
  ipp_state_t state = real(fd, ipp);
  if (ipp != nullptr) pagecolor_app::DropRepeatedPagesCompleted(ipp);
  return state;
}
