// Held-job reasons and queue order declared in job_queue.h.
#include "job_queue.h"

#include "client_drain.h"
#include "state_file.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pagecolor_app {

namespace {

// How long a creation event waits for the reason thread to reach the lock.
// Past it the reason may follow the response; nothing worse happens.
constexpr auto kHandOverWait = std::chrono::milliseconds(500);
// How often a job whose turn came before its document (Create-Job) is
// looked at again: released without one, PAPPL would start it with none.
constexpr auto kDocumentWait = std::chrono::milliseconds(100);
// The multiple-operation-time-out PAPPL 1.3.1 advertises with the action
// abort-job, and never acts on: a Create-Job left without its document
// longer than this would keep every later job of its printer waiting.
constexpr time_t kDocumentTimeoutSeconds = 60;

// The scheduling state of a thread of this process: 'S' while it sleeps,
// which the reason thread does only in the job's lock.
char ThreadState(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return '?';
  char text[512];
  size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[got] = '\0';
  // The thread's name in parentheses may hold spaces; the state follows.
  const char* end = std::strrchr(text, ')');
  return end != nullptr && end[1] == ' ' ? end[2] : '?';
}

void Held(pappl_printer_t* printer, int id, bool held);

// Runs KeepQueueOrder for the reason thread, which must never wait for a
// printer's write lock: a creation event waits for it with the printer
// locked for reading.
class OrderThread {
 public:
  void Poke(pappl_printer_t* printer, bool later = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    (later ? later_ : printers_).insert(printer);
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !printers_.empty() || !later_.empty(); });
      if (printers_.empty()) wake_.wait_for(lock, kDocumentWait, [this] { return !printers_.empty(); });
      printers_.insert(later_.begin(), later_.end());
      later_.clear();
      std::set<pappl_printer_t*> printers;
      printers.swap(printers_);
      lock.unlock();
      for (pappl_printer_t* printer : printers) KeepQueueOrder(printer, nullptr);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::set<pappl_printer_t*> printers_;
  std::set<pappl_printer_t*> later_;
  bool started_ = false;
};

// Never destroyed: its thread waits on it until the process ends.
OrderThread& Order() {
  static OrderThread* order = new OrderThread;
  return *order;
}

// Adds job-queued to new held jobs and holds the jobs that must wait their
// turn, one at a time, from a thread of its own.
class ReasonThread {
 public:
  // Called with the job locked for reading; returns once the thread waits
  // for the job's write lock, so the reason goes in when that lock is let go.
  void AddQueued(pappl_job_t* job, pappl_printer_t* printer, int id, bool hold) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    uint64_t ticket = ++posted_;
    pending_.push_back({job, printer, id, hold});
    wake_.notify_all();
    auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
    bool waiting = entering_.wait_until(lock, deadline, [&] { return taken_ >= ticket && tid_ != 0; });
    pid_t tid = tid_;
    lock.unlock();
    // The thread may sleep elsewhere on its way (in malloc, say); past
    // `locking_` it calls nothing but the lock.
    while (waiting && locking_.load() < ticket && (waiting = std::chrono::steady_clock::now() < deadline))
      std::this_thread::yield();
    while (waiting && ThreadState(tid) != 'S' && (waiting = std::chrono::steady_clock::now() < deadline))
      std::this_thread::yield();
    if (!waiting)
      papplLogJob(job, PAPPL_LOGLEVEL_WARN, "The queue thread is late; the job's reason and hold may follow.");
  }

 private:
  void Run() {
    // Bound now, so that the first real call sleeps in nothing but the lock.
    papplJobSetReasons(nullptr, PAPPL_JREASON_NONE, PAPPL_JREASON_NONE);
    std::unique_lock<std::mutex> lock(mutex_);
    tid_ = static_cast<pid_t>(syscall(SYS_gettid));
    for (;;) {
      wake_.wait(lock, [this] { return !pending_.empty(); });
      Item item = pending_.front();
      pending_.pop_front();
      uint64_t ticket = ++taken_;
      entering_.notify_all();
      lock.unlock();
      if (!item.hold) {
        locking_.store(ticket);
        papplJobSetReasons(item.job, PAPPL_JREASON_JOB_QUEUED, PAPPL_JREASON_NONE);
      } else {
        // PAPPL makes the job pending once its document is in, and picks
        // a job to start only with the printer locked for writing: the
        // printer stays locked for reading here until the job is held. The
        // walk only holds that lock (its one call may be handed any job,
        // see ActiveJob below); the job is the event's, which keeps it
        // until this thread waits for it, and PAPPL frees only jobs that
        // ended a minute before.
        Target target{item.job, &locking_, ticket, false};
        papplPrinterIterateActiveJobs(
            item.printer,
            [](pappl_job_t*, void* data) {
              Target* wanted = static_cast<Target*>(data);
              wanted->locking->store(wanted->ticket);
              papplJobSetReasons(wanted->job, PAPPL_JREASON_JOB_QUEUED, PAPPL_JREASON_NONE);
              wanted->held = papplJobHold(wanted->job, nullptr, "indefinite", 0);
            },
            &target, 1, 1);
        Held(item.printer, item.id, target.held);
        // The printer may have run dry while the job was on its way here.
        Order().Poke(item.printer);
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable entering_;
  struct Item {
    pappl_job_t* job;
    pappl_printer_t* printer;
    int id;
    bool hold;
  };
  struct Target {
    pappl_job_t* job;
    std::atomic<uint64_t>* locking;
    uint64_t ticket;
    bool held;
  };
  std::deque<Item> pending_;
  uint64_t posted_ = 0;
  uint64_t taken_ = 0;
  std::atomic<uint64_t> locking_{0};  // ticket of the job whose lock it takes
  pid_t tid_ = 0;
  bool started_ = false;
};

// Never destroyed, as the order thread above.
ReasonThread& Reasons() {
  static ReasonThread* reasons = new ReasonThread;
  return *reasons;
}

// Per printer: the jobs let through to PAPPL that have not ended yet, and
// the jobs held here until their turn, by job ID (oldest first). A job a
// client held itself is in neither.
struct Queue {
  std::set<int> running;
  std::map<int, bool> held;  // true once the hold thread has held it
};
std::mutex gOrderMutex;
std::map<pappl_printer_t*, Queue> gQueues;
// The record of held jobs, what it last said and what it said at start.
std::string gRecordPath;
std::set<PrinterJob> gRecorded;
std::set<PrinterJob> gRestored;

// Called with gOrderMutex held, whenever a queue's held jobs change.
void Record() {
  if (gRecordPath.empty()) return;
  std::set<PrinterJob> ids;
  for (const auto& entry : gQueues) {
    int printerId = papplPrinterGetID(entry.first);
    for (const auto& job : entry.second.held) {
      if (job.second) ids.insert({printerId, job.first});
    }
  }
  // Jobs of printers not restored yet stay recorded.
  ids.insert(gRestored.begin(), gRestored.end());
  if (ids == gRecorded) return;
  if (!WriteHeldJobsFile(gRecordPath, ids)) {
    std::fprintf(stderr, "pagecolor-printer-app: cannot write %s\n", gRecordPath.c_str());
    return;
  }
  gRecorded.swap(ids);
}

void Held(pappl_printer_t* printer, int id, bool held) {
  std::lock_guard<std::mutex> lock(gOrderMutex);
  Queue& queue = gQueues[printer];
  auto it = queue.held.find(id);
  if (it == queue.held.end()) return;
  if (held) {
    it->second = true;
    Record();
  } else {
    // Already started or ended: it counts as let through until it ends.
    queue.held.erase(it);
    queue.running.insert(id);
  }
}

bool IsStreamedRaster(pappl_job_t* job) {
  // PAPPL prints these as they arrive, whatever their hold.
  const char* format = papplJobGetFormat(job);
  return format != nullptr && (std::strcmp(format, "image/pwg-raster") == 0 || std::strcmp(format, "image/urf") == 0);
}

// A job looked up by its ID. A walk through a printer's jobs is no list
// of them: PAPPL 1.3.1 walks them with libcups 2.4's cupsArrayIndex, which
// keeps the position in the array itself, so two threads walking the same
// printer's jobs at once (this code, a client's Get-Jobs) are handed jobs
// twice and miss others; a job missed here was dropped from its queue and
// held for good, or never held. A lookup by ID keeps its position to itself.
struct ActiveJob {
  pappl_job_t* job;
  int id;
  ipp_jstate_t state;
  bool document;
};

// False for a job that is gone or has ended.
bool FindActiveJob(pappl_printer_t* printer, int id, ActiveJob* found) {
  pappl_job_t* job = papplPrinterFindJob(printer, id);
  if (job == nullptr) return false;
  *found = {job, id, papplJobGetState(job), papplJobGetFilename(job) != nullptr};
  return found->state < IPP_JSTATE_CANCELED;
}

// A Create-Job still waiting for its document past the time-out.
bool Abandoned(const ActiveJob& entry) {
  return entry.state == IPP_JSTATE_HELD && !entry.document &&
         std::time(nullptr) - papplJobGetTimeCreated(entry.job) >= kDocumentTimeoutSeconds;
}

void CollectJob(pappl_job_t* job, void* data) {
  static_cast<std::vector<ActiveJob>*>(data)->push_back(
      {job, papplJobGetID(job), papplJobGetState(job), papplJobGetFilename(job) != nullptr});
}

}  // namespace

void JobEvent(pappl_system_t* system, pappl_printer_t* printer, pappl_job_t* job, pappl_event_t event,
              void* context) {
  if (printer != nullptr && (event & PAPPL_EVENT_PRINTER_DELETED) != 0) PrinterDeletedWhileRunning(printer);
  if (job == nullptr || printer == nullptr || (event & PAPPL_EVENT_JOB_CREATED) == 0) return;
  // Every job is created held; only a hold the client asked for sets the bit.
  if (papplJobGetState(job) != IPP_JSTATE_HELD) return;
  pappl_jreason_t reasons = papplJobGetReasons(job);
  if ((reasons & PAPPL_JREASON_JOB_HOLD_UNTIL_SPECIFIED) != 0) {
    constexpr auto kListed = static_cast<pappl_jreason_t>(PAPPL_JREASON_JOB_HOLD_UNTIL_SPECIFIED - 1);
    if ((reasons & kListed) == 0) Reasons().AddQueued(job, printer, 0, false);
    return;
  }
  if (IsStreamedRaster(job)) return;
  int id = papplJobGetID(job);
  {
    std::lock_guard<std::mutex> lock(gOrderMutex);
    Queue& queue = gQueues[printer];
    if (queue.running.empty() && queue.held.empty()) {
      queue.running.insert(id);
      return;
    }
    queue.held[id] = false;
  }
  Reasons().AddQueued(job, printer, id, true);
}

void KeepQueueOrder(pappl_printer_t* printer, pappl_job_t* finished) {
  // Its turn came; a finished job no longer waits in the queue. Before the
  // order lock: this takes the job's write lock.
  if (finished != nullptr) papplJobSetReasons(finished, PAPPL_JREASON_NONE, PAPPL_JREASON_JOB_QUEUED);
  pappl_job_t* next = nullptr;
  pappl_job_t* abandoned = nullptr;
  bool noDocument = false;
  {
    // Looked up under the lock, so that a job created meanwhile is not
    // taken for one that ended. Only read locks are taken here, and no
    // thread waits for this lock with one of PAPPL's write locks.
    std::lock_guard<std::mutex> lock(gOrderMutex);
    int finishedId = finished != nullptr ? papplJobGetID(finished) : 0;
    Queue& queue = gQueues[printer];
    // Jobs that ended, whether or not they reached the driver, leave.
    std::set<int> running;
    std::map<int, bool> held;
    ActiveJob entry{};
    for (int id : queue.running) {
      if (id == finishedId || !FindActiveJob(printer, id, &entry)) continue;
      // Let through before its document came (the queue was empty).
      if (entry.state == IPP_JSTATE_HELD && !entry.document) {
        if (abandoned == nullptr && Abandoned(entry)) {
          abandoned = entry.job;
          continue;
        }
        noDocument = true;
      }
      running.insert(id);
    }
    for (const auto& job : queue.held) {
      if (job.first != finishedId && FindActiveJob(printer, job.first, &entry)) held.insert(job);
    }
    queue.running.swap(running);
    queue.held.swap(held);
    Record();
    bool headWaits = !queue.running.empty() || queue.held.empty() || !queue.held.begin()->second;
    if (!headWaits && abandoned == nullptr) {
      int id = queue.held.begin()->first;
      if (FindActiveJob(printer, id, &entry) && entry.state == IPP_JSTATE_HELD) {
        if (entry.document) {
          next = entry.job;
        } else if (Abandoned(entry)) {
          abandoned = entry.job;
          queue.held.erase(id);
          Record();
        } else {
          noDocument = true;
        }
      }
    }
    // Not held yet, or without its document yet: a later pass releases it.
    if (next == nullptr && abandoned == nullptr) {
      if (noDocument && !queue.held.empty()) Order().Poke(printer, true);
      return;
    }
    if (next != nullptr) {
      int id = queue.held.begin()->first;
      queue.held.erase(id);
      queue.running.insert(id);
      // Recorded before the release: a crash in between leaves it held and
      // recorded, to be released again, never released and still waiting.
      Record();
    }
  }
  if (abandoned != nullptr) {
    // Outside the lock, as the release below; then the next job's turn.
    papplJobSetReasons(abandoned, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_JOB_QUEUED);
    papplJobSetMessage(abandoned, "no document came within %d seconds of Create-Job",
                       static_cast<int>(kDocumentTimeoutSeconds));
    papplLogJob(abandoned, PAPPL_LOGLEVEL_ERROR, "No document came within %d seconds of Create-Job; cancelled.",
                static_cast<int>(kDocumentTimeoutSeconds));
    papplJobCancel(abandoned);
    KeepQueueOrder(printer, nullptr);
    return;
  }
  // Outside the lock: PAPPL looks for the next job with the printer locked,
  // and a new job's event waits for the lock with the printer locked too.
  papplJobRelease(next, nullptr);
}

void SetHeldJobsRecord(const std::string& path) {
  std::lock_guard<std::mutex> lock(gOrderMutex);
  gRecordPath = path;
  gRestored = ReadHeldJobsFile(path);
  gRecorded = gRestored;
}

void RestoreQueueOrder(pappl_system_t* system) {
  // Collected first: a release takes locks that the iteration holds.
  std::vector<pappl_printer_t*> printers;
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t* printer, void* data) {
        static_cast<std::vector<pappl_printer_t*>*>(data)->push_back(printer);
      },
      &printers);
  for (pappl_printer_t* printer : printers) {
    {
      std::lock_guard<std::mutex> lock(gOrderMutex);
      std::vector<ActiveJob> active;
      papplPrinterIterateActiveJobs(printer, CollectJob, &active, 1, 0);
      Queue& queue = gQueues[printer];
      int printerId = papplPrinterGetID(printer);
      for (const ActiveJob& entry : active) {
        // A record without printer IDs names the job of any printer.
        if (entry.state == IPP_JSTATE_HELD &&
            (gRestored.erase({printerId, entry.id}) != 0 || gRestored.erase({0, entry.id}) != 0))
          queue.held[entry.id] = true;
        else if (entry.state == IPP_JSTATE_PENDING || entry.state == IPP_JSTATE_PROCESSING)
          queue.running.insert(entry.id);
      }
    }
    KeepQueueOrder(printer, nullptr);
  }
  // What is left ended or went with its printer.
  std::lock_guard<std::mutex> lock(gOrderMutex);
  gRestored.clear();
  Record();
}

}  // namespace pagecolor_app
