// Keeps device discovery from ending the process when no DNS-SD daemon
// runs. PAPPL 1.3 hands the client it failed to make (null) straight to
// avahi_service_browser_new, which asserts; the server's add-printer page
// and Find-Devices request take that path too, so any local user could stop
// the server. This definition stands in front of the library's (the
// executable comes first in symbol lookup): with no client it returns null,
// which PAPPL reports as "Unable to create service browser." and lists no
// DNS-SD devices; with a client it calls the real function.
#include <avahi-client/lookup.h>
#include <dlfcn.h>

extern "C" __attribute__((visibility("default"))) AvahiServiceBrowser* avahi_service_browser_new(AvahiClient* client, AvahiIfIndex interface,
                                                          AvahiProtocol protocol, const char* type,
                                                          const char* domain, AvahiLookupFlags flags,
                                                          AvahiServiceBrowserCallback callback, void* userdata) {
  using BrowserNew = AvahiServiceBrowser* (*)(AvahiClient*, AvahiIfIndex, AvahiProtocol, const char*, const char*,
                                              AvahiLookupFlags, AvahiServiceBrowserCallback, void*);
  if (client == nullptr) return nullptr;
  static const auto real = reinterpret_cast<BrowserNew>(dlsym(RTLD_NEXT, "avahi_service_browser_new"));
  if (real == nullptr) return nullptr;
  return real(client, interface, protocol, type, domain, flags, callback, userdata);
}
