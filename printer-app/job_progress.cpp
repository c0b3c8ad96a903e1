// job-pages-completed declared in job_progress.h.
#include "job_progress.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace pagecolor_app {

namespace {

constexpr char kPagesCompleted[] = "job-pages-completed";

// Each job's attribute and the attributes it lies in, which libcups wants
// to set a value. An address is in use by one attribute at a time, and a
// new attribute at an old address is entered again.
std::mutex gMutex;
std::map<ipp_attribute_t*, ipp_t*> gOwners;

}  // namespace

void AddPagesCompleted(ipp_t* jobAttributes) {
  ipp_attribute_t* attr = ippAddInteger(jobAttributes, IPP_TAG_JOB, IPP_TAG_INTEGER, kPagesCompleted, 0);
  if (attr == nullptr) return;
  std::lock_guard<std::mutex> lock(gMutex);
  gOwners[attr] = jobAttributes;
}

void SetPagesCompleted(pappl_job_t* job, int pages) {
  ipp_attribute_t* attr = papplJobGetAttribute(job, kPagesCompleted);
  if (attr == nullptr) return;
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gOwners.find(attr);
  // A one-value integer is set in place; the list of attributes stays.
  if (it != gOwners.end() && ippGetCount(attr) == 1) ippSetInteger(it->second, &attr, 0, pages);
}

void DropRepeatedPagesCompleted(ipp_t* jobAttributes) {
  ipp_attribute_t* first = ippFindAttribute(jobAttributes, kPagesCompleted, IPP_TAG_ZERO);
  if (first == nullptr) return;
  std::vector<ipp_attribute_t*> repeated;
  for (ipp_attribute_t* attr = ippFirstAttribute(jobAttributes); attr != nullptr; attr = ippNextAttribute(jobAttributes)) {
    const char* name = ippGetName(attr);
    if (attr != first && name != nullptr && std::strcmp(name, kPagesCompleted) == 0) repeated.push_back(attr);
  }
  for (ipp_attribute_t* attr : repeated) ippDeleteAttribute(jobAttributes, attr);
}

void ForgetPagesCompleted(pappl_job_t* job) {
  ipp_attribute_t* attr = papplJobGetAttribute(job, kPagesCompleted);
  if (attr == nullptr) return;
  std::lock_guard<std::mutex> lock(gMutex);
  gOwners.erase(attr);
}

}  // namespace pagecolor_app
