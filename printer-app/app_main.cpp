// pagecolor-printer-app: the colour and monochrome printers as IPP
// Everywhere printers, on PAPPL. PAPPL's main loop gives the usual
// sub-commands (server, add, delete, devices, drivers, printers, jobs,
// submit, cancel, options, status, shutdown); this file makes the system
// object: loopback only unless -o listen-hostname=... shares it, and a
// shared server must name an authentication service (PAM), so that every
// page and operation that changes anything asks who is there.
#include <netdb.h>
#include <netinet/in.h>
#include <pappl/pappl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "job_preview.h"
#include "job_queue.h"
#include "outcome_record.h"
#include "prompt_shutdown.h"
#include "state_file.h"
#include "printer_driver.h"

namespace {

constexpr char kVersion[] = "1.0";
constexpr char kFooter[] =
    "Pagecolor printer application. Previews show each job as sent to the printer.";

const char* Option(const char* name, int count, cups_option_t* options) {
  return cupsGetOption(name, count, options);
}

bool IsLoopback(const char* host) {
  return std::strcmp(host, "localhost") == 0 || std::strcmp(host, "127.0.0.1") == 0 ||
         std::strcmp(host, "::1") == 0 || std::strcmp(host, "[::1]") == 0;
}

pappl_loglevel_t LogLevel(const char* value) {
  if (value == nullptr) return PAPPL_LOGLEVEL_WARN;
  static const struct {
    const char* name;
    pappl_loglevel_t level;
  } kLevels[] = {{"fatal", PAPPL_LOGLEVEL_FATAL}, {"error", PAPPL_LOGLEVEL_ERROR}, {"warn", PAPPL_LOGLEVEL_WARN},
                 {"info", PAPPL_LOGLEVEL_INFO},   {"debug", PAPPL_LOGLEVEL_DEBUG}};
  for (const auto& entry : kLevels) {
    if (std::strcmp(value, entry.name) == 0) return entry.level;
  }
  return PAPPL_LOGLEVEL_WARN;
}

// True when another program listens on any address of host at port.
// PAPPL starts when one address of several binds, so a second server on
// the same port would take [::1] beside the first one's 127.0.0.1.
bool PortTaken(const char* host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host, service.c_str(), &hints, &list) != 0) return false;
  bool taken = false;
  for (addrinfo* ai = list; ai != nullptr && !taken; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) continue;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (ai->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno == EADDRINUSE) taken = true;
    close(fd);
  }
  freeaddrinfo(list);
  return taken;
}

std::string DefaultSpool() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::string(home) + "/.config/pagecolor-printer-app.d";
  return std::string(papplGetTempDir()) + "/pagecolor-printer-app.d";
}

bool SaveState(pappl_system_t* system, void* path) {
  return papplSystemSaveState(system, static_cast<const char*>(path));
}

pappl_system_t* CreateSystem(int count, cups_option_t* options, void* data) {
  const char* listen = Option("listen-hostname", count, options);
  const char* auth = Option("auth-service", count, options);
  bool shared = listen != nullptr && !IsLoopback(listen);
  if (shared && (auth == nullptr || *auth == '\0')) {
    std::fprintf(stderr,
                 "pagecolor-printer-app: sharing on the network (listen-hostname=%s) needs "
                 "-o auth-service=SERVICE (a PAM service such as login)\n",
                 listen);
    return nullptr;
  }
  int port = 0;
  if (const char* value = Option("server-port", count, options)) {
    char* end = nullptr;
    long number = std::strtol(value, &end, 10);
    if (*value == '\0' || *end != '\0' || number < 0 || number > 65535) {
      std::fprintf(stderr, "pagecolor-printer-app: bad server-port '%s'\n", value);
      return nullptr;
    }
    port = static_cast<int>(number);
  }
  const char* host = listen != nullptr ? listen : "localhost";
  if (port != 0 && !Option("private-server", count, options) && PortTaken(host, port)) {
    std::fprintf(stderr, "pagecolor-printer-app: port %d on %s is in use (another server running?)\n", port, host);
    return nullptr;
  }
  const char* spoolOption = Option("spool-directory", count, options);
  std::string spool = spoolOption != nullptr ? spoolOption : DefaultSpool();
  if (spoolOption == nullptr) {
    // The default folder is ours to make; a named one must exist.
    std::string parent = spool.substr(0, spool.rfind('/'));
    mkdir(parent.c_str(), 0700);
    mkdir(spool.c_str(), 0700);
  }
  pappl_soptions_t soptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE;
  // Passwords cross the network only encrypted; on the loopback address
  // TLS adds nothing.
  if (shared) {
    soptions |= PAPPL_SOPTIONS_WEB_SECURITY;
  } else {
    soptions |= PAPPL_SOPTIONS_NO_TLS;
  }
  if (Option("web-log", count, options)) soptions |= PAPPL_SOPTIONS_WEB_LOG;
  pappl_system_t* system =
      papplSystemCreate(soptions, "pagecolor-printer-app", port, "_print,_universal", spool.c_str(),
                        Option("log-file", count, options), LogLevel(Option("log-level", count, options)),
                        shared ? auth : nullptr, false);
  if (system == nullptr) return nullptr;
  if (const char* group = Option("admin-group", count, options)) papplSystemSetAdminGroup(system, group);
  if (const char* name = Option("server-hostname", count, options)) papplSystemSetHostName(system, name);
  if (!Option("private-server", count, options)) {
    // Loopback only unless a listen address is given.
    if (!papplSystemAddListeners(system, host)) {
      std::fprintf(stderr, "pagecolor-printer-app: cannot listen on %s port %d\n", host, port);
      papplSystemDelete(system);
      return nullptr;
    }
  }
  papplSystemSetFooterHTML(system, kFooter);
  pagecolor_app::SetPreviewRoot(spool + "/previews");
  papplSystemSetPrinterDrivers(system, 2, pagecolor_app::kDrivers, pagecolor_app::AutoAddCallback,
                               pagecolor_app::PrinterCreated, pagecolor_app::DriverCallback, nullptr);
  papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", pagecolor_app::PrintDocumentCallback,
                           nullptr);
  papplSystemAddMIMEFilter(system, "application/postscript", "image/pwg-raster",
                           pagecolor_app::PrintDocumentCallback, nullptr);
  // To the printers' own format, so PAPPL takes it before its own PNG reader.
  papplSystemAddMIMEFilter(system, "image/png", "application/vnd.pagecolor", pagecolor_app::PrintPngCallback,
                           nullptr);
  papplSystemAddMIMEFilter(system, "image/jpeg", "application/vnd.pagecolor", pagecolor_app::PrintJpegCallback,
                           nullptr);
  papplSystemAddMIMEFilter(system, "application/octet-stream", "application/vnd.pagecolor",
                           pagecolor_app::UnknownFormatCallback, nullptr);
  papplSystemAddTimerCallback(system, 0, 2, pagecolor_app::DeviceStatusTimer, nullptr);
  papplSystemAddTimerCallback(system, time(nullptr) + 1, 1, pagecolor_app::StartLoadedJobs, nullptr);
  // The printers and settings live beside the spool, so a server with its
  // own spool folder shares nothing with another.
  static std::string statePath;
  statePath = spool + "/pagecolor-printer-app.state";
  if (!pagecolor_app::RequeueInterruptedJobsInFile(statePath))
    std::fprintf(stderr, "pagecolor-printer-app: cannot requeue the jobs interrupted in %s\n", statePath.c_str());
  pagecolor_app::SetHeldJobsRecord(spool + "/pagecolor-printer-app.held");
  pagecolor_app::SetOutcomeRecord(spool + "/pagecolor-printer-app.outcomes");
  papplSystemLoadState(system, statePath.c_str());
  pagecolor_app::RestoreOutcomes(system);
  // Set after the load: its jobs come with creation events of their own,
  // and their turns are restored from the record instead.
  papplSystemSetEventCallback(system, pagecolor_app::JobEvent, nullptr);
  papplSystemSetSaveCallback(system, SaveState, const_cast<char*>(statePath.c_str()));
  papplSystemAddTimerCallback(system, 0, 1, pagecolor_app::PromptShutdownTimer, const_cast<char*>(statePath.c_str()));
  return system;
}

void Usage(void* data) {
  std::puts(
      "Usage: pagecolor-printer-app SUB-COMMAND [OPTIONS] [FILES]\n"
      "The colour and monochrome page printers as IPP Everywhere printers.\n"
      "Sub-commands: add, autoadd, cancel, default, delete, devices, drivers, jobs,\n"
      "modify, options, printers, server, shutdown, status, submit.\n"
      "\n"
      "Options:\n"
      "  --help                 show this text\n"
      "  --version              show the version\n"
      "  -d PRINTER             printer name (add, delete, submit, jobs, ...)\n"
      "  -m DRIVER              driver (add): pagecolor-color or pagecolor-mono\n"
      "  -v DEVICE-URI          device (add): socket://HOST:9100, usb://..., file:///DIR\n"
      "  -o NAME=VALUE          job, printer or server option\n"
      "\n"
      "Server options (-o NAME=VALUE):\n"
      "  server-port=N          TCP port (default: chosen by PAPPL, 8000 and up)\n"
      "  listen-hostname=HOST   share on the network at HOST (default: loopback only);\n"
      "                         needs auth-service=SERVICE, a PAM service\n"
      "  spool-directory=DIR    spool, state of the previews\n"
      "  log-file=FILE, log-level=fatal|error|warn|info|debug\n"
      "\n"
      "Example: pagecolor-printer-app add -d colorlaser -m pagecolor-color -v socket://192.0.2.10:9100\n"
      "Drivers: pagecolor-color (printer level 3), pagecolor-mono (level 0).");
}

}  // namespace

int main(int argc, char* argv[]) {
  // A printer that drops the connection must fail a write, not end the server.
  signal(SIGPIPE, SIG_IGN);
  return papplMainloop(argc, argv, kVersion, kFooter, 2, pagecolor_app::kDrivers, pagecolor_app::AutoAddCallback,
                       pagecolor_app::DriverCallback, nullptr, nullptr, CreateSystem, Usage, nullptr);
}
