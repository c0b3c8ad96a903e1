// Refuses a document of a format the printers do not take when it is
// submitted. PAPPL 1.3.1 checks document-format against the printer's
// document-format-supported, but looks for that attribute where it never
// is, so any declared format passes Print-Job and Validate-Job and the job
// is later aborted with no reason. These definitions stand in front of
// the library's and libcups's (the executable comes first in symbol
// lookup, and PAPPL calls them through its PLT): that lookup, which finds
// nothing, is answered with the formats every printer of the application
// takes (those its drivers and document filters give PAPPL), and the
// refusal gets the status IPP names for it.
#include <cups/ipp.h>
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <cstring>

namespace {

constexpr char kFormatsSupported[] = "document-format-supported";

ipp_attribute_t* FormatsSupported() {
  static const char* const kFormats[] = {
      "application/octet-stream", "image/pwg-raster", "image/urf",  "application/vnd.pagecolor",
      "application/pdf",          "application/postscript", "image/png", "image/jpeg",
  };
  static ipp_t* const formats = [] {
    ipp_t* ipp = ippNew();
    ippAddStrings(ipp, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, kFormatsSupported,
                  static_cast<int>(sizeof kFormats / sizeof kFormats[0]), nullptr, kFormats);
    return ipp;
  }();
  using Find = ipp_attribute_t* (*)(ipp_t*, const char*, ipp_tag_t);
  static const auto real = reinterpret_cast<Find>(dlsym(RTLD_NEXT, "ippFindAttribute"));
  return real != nullptr ? real(formats, kFormatsSupported, IPP_TAG_MIMETYPE) : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ipp_attribute_t* ippFindAttribute(ipp_t* ipp, const char* name,
                                                                                   ipp_tag_t type) {
  using Find = ipp_attribute_t* (*)(ipp_t*, const char*, ipp_tag_t);
  static const auto real = reinterpret_cast<Find>(dlsym(RTLD_NEXT, "ippFindAttribute"));
  if (real == nullptr) return nullptr;
  ipp_attribute_t* found = real(ipp, name, type);
  if (found == nullptr && ipp != nullptr && type == IPP_TAG_MIMETYPE && name != nullptr &&
      std::strcmp(name, kFormatsSupported) == 0)
    return FormatsSupported();
  return found;
}

extern "C" __attribute__((visibility("default"))) void papplClientRespondIPPUnsupported(pappl_client_t* client,
                                                                                       ipp_attribute_t* attr) {
  using Respond = void (*)(pappl_client_t*, ipp_attribute_t*);
  static const auto real = reinterpret_cast<Respond>(dlsym(RTLD_NEXT, "papplClientRespondIPPUnsupported"));
  if (real == nullptr) return;
  const char* name = attr != nullptr ? ippGetName(attr) : nullptr;
  // One well-formed value: refused for being unsupported, not malformed.
  bool format = name != nullptr && std::strcmp(name, "document-format") == 0 && ippGetCount(attr) == 1 &&
                ippGetValueTag(attr) == IPP_TAG_MIMETYPE && ippGetGroupTag(attr) == IPP_TAG_OPERATION;
  if (!format) {
    real(client, attr);
    return;
  }
  const char* value = ippGetString(attr, 0, nullptr);
  ipp_t* response = papplClientRespondIPP(
      client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
      "Unsupported document-format \"%s\": the printer takes PDF, PostScript, JPEG, PNG, PWG raster and Apple raster.",
      value != nullptr ? value : "");
  // As PAPPL's own refusal: the value goes back in the unsupported group.
  ipp_attribute_t* copy = ippCopyAttribute(response, attr, 0);
  if (copy != nullptr) ippSetGroupTag(response, &copy, IPP_TAG_UNSUPPORTED_GROUP);
}
