// Job delivery declared in job_delivery.h.
#include "job_delivery.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace pagecolor_app {

namespace {

// Writes of at least the device's buffer size go straight to the device and
// report its errors; PAPPL's buffer is 8 KiB.
constexpr size_t kChunkBytes = 64 * 1024;

std::mutex gWaitingMutex;
std::map<pappl_printer_t*, std::unique_ptr<std::mutex>> gPrinterMutexes;

// One delivery at a time per printer, whatever PAPPL's threads do.
std::mutex& PrinterMutex(pappl_printer_t* printer) {
  std::lock_guard<std::mutex> lock(gWaitingMutex);
  std::unique_ptr<std::mutex>& slot = gPrinterMutexes[printer];
  if (!slot) slot.reset(new std::mutex);
  return *slot;
}
std::set<pappl_printer_t*> gWaiting;

void SetWaiting(pappl_printer_t* printer, bool waiting) {
  std::lock_guard<std::mutex> lock(gWaitingMutex);
  if (waiting) {
    gWaiting.insert(printer);
  } else {
    gWaiting.erase(printer);
  }
}

// True when every byte of the file reached the device. The device counts
// what its write calls took; a failed write counts nothing.
bool SendOnce(pappl_device_t* device, std::FILE* in, uint64_t size) {
  pappl_devmetrics_t before{}, after{};
  papplDeviceFlush(device);
  papplDeviceGetMetrics(device, &before);
  std::rewind(in);
  std::unique_ptr<char[]> chunk(new char[kChunkBytes]);
  size_t got;
  while ((got = std::fread(chunk.get(), 1, kChunkBytes, in)) > 0) {
    if (papplDeviceWrite(device, chunk.get(), got) < 0) return false;
  }
  if (std::ferror(in)) return false;
  papplDeviceFlush(device);
  papplDeviceGetMetrics(device, &after);
  return after.write_bytes - before.write_bytes >= size;
}

// Sleeps about seconds, waking early for a canceled job or a stopping server.
bool Pause(pappl_job_t* job, pappl_system_t* system, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (papplJobIsCanceled(job) || !papplSystemIsRunning(system)) return false;
    usleep(100000);
  }
  return true;
}

}  // namespace

bool HasJobIn(pappl_printer_t* printer, ipp_jstate_t state) {
  struct Search {
    ipp_jstate_t state;
    bool found;
  } search{state, false};
  papplPrinterIterateActiveJobs(
      printer,
      [](pappl_job_t* job, void* data) {
        auto* wanted = static_cast<Search*>(data);
        if (papplJobGetState(job) == wanted->state) wanted->found = true;
      },
      &search, 1, 0);
  return search.found;
}

bool WaitingForDevice(pappl_printer_t* printer) {
  std::lock_guard<std::mutex> lock(gWaitingMutex);
  return gWaiting.count(printer) != 0;
}

bool DeliverJob(pappl_job_t* job, pappl_device_t* device, const std::string& path, std::string* error) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!in) {
    *error = "cannot read the spooled printer job: " + std::string(std::strerror(errno));
    return false;
  }
  std::fseek(in.get(), 0, SEEK_END);
  uint64_t size = static_cast<uint64_t>(std::ftell(in.get()));
  pappl_printer_t* printer = papplJobGetPrinter(job);
  pappl_system_t* system = papplPrinterGetSystem(printer);
  const char* uri = papplPrinterGetDeviceURI(printer);
  std::lock_guard<std::mutex> serial(PrinterMutex(printer));
  // PAPPL 1.3.1 may close a file device under a running job when a job is
  // canceled just as it starts, so files get a handle of their own; the
  // printer's connection stays for the rest (an AppSocket printer takes
  // one connection at a time).
  if (std::strncmp(uri, "file:", 5) == 0) {
    if (pappl_device_t* own = papplDeviceOpen(uri, papplJobGetName(job), papplLogDevice, system)) {
      bool sent = SendOnce(own, in.get(), size);
      papplDeviceClose(own);
      if (sent) return true;
    }
  } else if (SendOnce(device, in.get(), size)) {
    return true;
  }
  papplLogJob(job, PAPPL_LOGLEVEL_WARN, "The device failed while the job was sent; sending it again when the device is back.");
  SetWaiting(printer, true);
  papplPrinterSetReasons(printer, PAPPL_PREASON_OFFLINE, PAPPL_PREASON_NONE);
  papplJobSetMessage(job, "Waiting for the printer to come back.");
  bool sent = false;
  int attempt = 1;
  // The first new connection is tried at once: a connection the device
  // dropped between two jobs fails the next job's first write.
  bool retry = !papplJobIsCanceled(job);
  while (retry) {
    if (pappl_device_t* again = papplDeviceOpen(uri, papplJobGetName(job), papplLogDevice, system)) {
      ++attempt;
      sent = SendOnce(again, in.get(), size);
      papplDeviceClose(again);
    }
    retry = !sent && Pause(job, system, kRetrySeconds);
  }
  SetWaiting(printer, false);
  papplPrinterSetReasons(printer, PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
  if (!sent) {
    *error = papplJobIsCanceled(job) ? "canceled while waiting for the printer"
                                     : "the server stopped while waiting for the printer";
    return false;
  }
  papplJobSetMessage(job, "Sent whole on attempt %d.", attempt);
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Job sent whole on attempt %d.", attempt);
  return true;
}

}  // namespace pagecolor_app
