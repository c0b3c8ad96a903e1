// Job previews declared in job_preview.h.
#include "job_preview.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "plugin_host.h"
#include "printer_driver.h"

namespace pagecolor_app {

namespace {

// Guards gRoot, which SetPreviewRoot writes and Root reads, possibly from different threads.
std::mutex gRootMutex;
std::string gRoot;

// Returns a copy made under the lock, so a caller can go on using the value while SetPreviewRoot
// changes the root.
std::string Root() {
  std::lock_guard<std::mutex> lock(gRootMutex);
  return gRoot;
}

// A non-empty PAGECOLOR_INSPECT wins; otherwise the tool is taken from the plugin's own folder: a
// plugin at /a/b/x.so gives /a/b/pagecolor-inspect. A plugin path without a slash gives the bare
// name, which execv looks up in the current directory and not in PATH.
std::string InspectPath() {
  if (const char* path = std::getenv("PAGECOLOR_INSPECT"); path != nullptr && *path != '\0') return path;
  std::string plugin = pagecolor_host::DefaultPluginPath();
  size_t slash = plugin.rfind('/');
  return (slash == std::string::npos ? std::string() : plugin.substr(0, slash + 1)) + "pagecolor-inspect";
}

// Creates each missing level in turn, since mkdir makes only one. For /r/p2/j15 it tries /r, /r/p2
// and then the whole path, where find returns npos, substr takes everything and the loop ends. The
// search starts past the leading slash, so no empty name is tried. A level that already exists is
// accepted.
bool MakeFolders(const std::string& path) {
  for (size_t at = 1; at != std::string::npos;) {
    at = path.find('/', at + 1);
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Runs argv with output to logPath; false with a reason on a failure, a
// signal or a time-out (the process is killed).
bool RunTool(const std::vector<std::string>& args, const std::string& logPath, int seconds,
             std::string* error) {
  // execv wants a null-terminated array of writable char pointers, so these point into a local
  // copy of args. The copy must not change once its pointers are taken.
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Opened before the fork so that a failure can still be reported through error. Close-on-exec
  // applies to this descriptor only; the duplicates that dup2 makes as 1 and 2 stay open in the
  // tool.
  int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (logFd < 0) {
    *error = "cannot create " + logPath;
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Ends with the server, which may stop while a preview is made.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(logFd, 1);
    dup2(logFd, 2);
    // Nothing else of the server's: a printer's connection held open here
    // would keep that printer from seeing the end of a job.
    close_range(3, ~0U, 0);
    execv(argv[0], argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and stdio buffers inherited
    // from the server, and the parent reads 127 as "cannot be run".
    _exit(127);
  }
  close(logFd);
  if (pid < 0) {
    *error = std::string("cannot start ") + args[0] + ": " + std::strerror(errno);
    return false;
  }
  // Polls ten times a second instead of blocking, so the time limit can be enforced: with seconds
  // at 3, the process is killed once 30 sleeps have passed without it ending.
  int status = 0;
  for (int tenths = 0;; ++tenths) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (tenths >= seconds * 10) {
      kill(pid, SIGKILL);
      // Waits for the killed process so that no zombie stays behind in the server.
      waitpid(pid, &status, 0);
      *error = args[0] + " took longer than " + std::to_string(seconds) + " seconds";
      return false;
    }
    usleep(100000);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  // The first line of the log, which holds the tool's output and error streams together, becomes
  // the detail in the message.
  std::ifstream log(logPath);
  std::string line;
  std::getline(log, line);
  *error = args[0] + (WIFEXITED(status) && WEXITSTATUS(status) == 127 ? " cannot be run" : " failed") +
           (line.empty() ? "" : ": " + line);
  return false;
}

// Lists the page pictures in page order, or nothing when the folder cannot be opened.
std::vector<std::string> PreviewPages(const std::string& folder) {
  std::vector<std::string> pages;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      // Accepts names such as page-001.png: five characters of prefix, three for the number and
      // four for the ending make 12. The size is checked before substr(8), which would throw on a
      // name shorter than 8.
      if (name.rfind("page-", 0) == 0 && name.size() == 12 && name.substr(8) == ".png") pages.push_back(name);
    }
    closedir(dir);
  }
  // readdir gives no useful order. With numbers of fixed width, sorting as text is also sorting by
  // number.
  std::sort(pages.begin(), pages.end());
  return pages;
}

// The copy of the sent job a preview is made from, inside its folder.
constexpr char kSentName[] = "/sent.prn";
// Why no preview could be made.
constexpr char kErrorName[] = "/preview-error.txt";

// Clears what an earlier run left, including its error text, which would otherwise be shown as the
// reason for the new job. The sent copy is left to KeepSent, which replaces it.
void RemovePages(const std::string& folder) {
  for (const std::string& name : PreviewPages(folder)) unlink((folder + "/" + name).c_str());
  unlink((folder + "/inspect.log").c_str());
  unlink((folder + kErrorName).c_str());
}

// Makes previews one at a time, apart from the jobs: the pictures of a
// long job take seconds a page, and the printer's next job, or a cancel
// that comes after the job was sent whole, must not wait for them. Never
// destroyed, so that no job ends the process waiting for it.
class PreviewWorker {
 public:
  void Add(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The thread starts with the first preview and then serves the whole process. Its loop never
    // returns, which also matters to RunTool: the parent-death signal is tied to the thread that
    // forked.
    if (!started_) {
      std::thread([this] { Run(); }).detach();
      started_ = true;
    }
    queue_.push_back(folder);
    pending_.insert(folder);
    wake_.notify_one();
  }

  // True from Add until the tool has ended and the sent copy is gone, so it covers the folder
  // being worked on as well as those still queued.
  bool Pending(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.count(folder) != 0;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // The condition is tested before sleeping, so a folder queued before this thread first gets
      // here is not missed.
      wake_.wait(lock, [this] { return !queue_.empty(); });
      std::string folder = queue_.front();
      queue_.pop_front();
      // The tool runs without the lock; otherwise Add and Pending, and with them the jobs and the
      // web page, would block until the pictures are done.
      lock.unlock();
      // The server may be gone by the end, so the reason is kept for the
      // preview page rather than logged.
      std::string sent = folder + kSentName, error;
      if (!RunTool({InspectPath(), "--png", folder, sent}, folder + "/inspect.log", kInspectSeconds, &error))
        std::ofstream(folder + kErrorName) << error;
      unlink(sent.c_str());
      lock.lock();
      // Comes last, after the pictures and any error text are written, because the page reads the
      // folder as soon as Pending turns false.
      pending_.erase(folder);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  std::set<std::string> pending_;
  bool started_ = false;
};

PreviewWorker& Worker() {
  static PreviewWorker* worker = new PreviewWorker;
  return *worker;
}

// A second name for the sent job, or a copy where links cannot be made.
bool KeepSent(const std::string& from, const std::string& to) {
  // link fails when the target name exists. Removing it first also keeps the copy below from
  // truncating a file that shares its data with another name.
  unlink(to.c_str());
  if (link(from.c_str(), to.c_str()) == 0) return true;
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  // The flush brings out write errors still hidden in the buffer, such as a full disk.
  return in && out.flush();
}

const char* StateName(ipp_jstate_t state) {
  switch (state) {
    case IPP_JSTATE_PENDING: return "pending";
    case IPP_JSTATE_HELD: return "held";
    case IPP_JSTATE_PROCESSING: return "printing";
    case IPP_JSTATE_STOPPED: return "stopped";
    case IPP_JSTATE_CANCELED: return "canceled";
    case IPP_JSTATE_ABORTED: return "aborted";
    case IPP_JSTATE_COMPLETED: return "completed";
  }
  return "unknown";
}

bool ServeFile(pappl_client_t* client, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
  // Read whole before answering, because the response header needs the length.
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "image/png", 0, data.size())) return false;
  return httpWrite2(papplClientGetHTTP(client), data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

void ShowNoPreview(pappl_client_t* client, const std::string& folder) {
  std::string reason;
  // With no error file the reason stays empty and the page says only "No preview."
  std::getline(std::ifstream(folder + kErrorName), reason);
  papplClientHTMLPuts(client, "<p>No preview");
  if (!reason.empty()) {
    papplClientHTMLPuts(client, ": ");
    papplClientHTMLEscape(client, reason.c_str(), 0);
  }
  papplClientHTMLPuts(client, ".</p>");
}

// Carries the page's state through the void pointer of PAPPL's job iterator. The count tells
// PreviewResource afterwards whether there was any job to show.
struct PageData {
  pappl_client_t* client;
  pappl_printer_t* printer;
  std::string base;
  int shown = 0;
};

void ShowJob(pappl_job_t* job, void* data) {
  auto* page = static_cast<PageData*>(data);
  pappl_client_t* client = page->client;
  int id = papplJobGetID(job);
  ++page->shown;
  papplClientHTMLPrintf(client, "<div class=\"col-12\"><h3>Job %d: ", id);
  papplClientHTMLEscape(client, papplJobGetName(job), 0);
  // Pages count as done when they are made, before the job is sent: only a
  // completed job reached the printer whole.
  ipp_jstate_t state = papplJobGetState(job);
  if (state == IPP_JSTATE_COMPLETED)
    papplClientHTMLPrintf(client, "</h3><p>completed, %d page(s) sent", papplJobGetImpressionsCompleted(job));
  else
    papplClientHTMLPrintf(client, "</h3><p>%s, not sent to the printer in full", StateName(state));
  if (const char* message = papplJobGetMessage(job); message != nullptr && *message) {
    papplClientHTMLPuts(client, " &mdash; ");
    papplClientHTMLEscape(client, message, 0);
  }
  papplClientHTMLPuts(client, "</p>");
  std::string folder = PreviewFolder(job);
  // Pictures still being written are not shown.
  bool pending = Worker().Pending(folder);
  // Pending is asked before the folder is listed. The other way round, a preview finishing in
  // between could be shown with only part of its pages.
  std::vector<std::string> pages = pending ? std::vector<std::string>() : PreviewPages(folder);
  if (pending)
    papplClientHTMLPuts(client, "<p class=\"preview-pending\">The preview is being made.</p>");
  else if (pages.empty() && papplJobGetState(job) == IPP_JSTATE_COMPLETED)
    ShowNoPreview(client, folder);
  // Links are numbered by position in the list while the picture is opened by the number in its
  // name, so this relies on files numbered from 001 without gaps.
  for (size_t i = 0; i < pages.size(); ++i) {
    papplClientHTMLPrintf(client,
                          "<a href=\"%s?job=%d&amp;page=%u\"><img class=\"preview\" alt=\"Job %d page %u as "
                          "sent\" src=\"%s?job=%d&amp;page=%u\" style=\"width:240px;border:1px solid "
                          "#888;margin:4px;background:#fff\"></a>",
                          page->base.c_str(), id, static_cast<unsigned>(i + 1), id,
                          static_cast<unsigned>(i + 1), page->base.c_str(), id, static_cast<unsigned>(i + 1));
  }
  papplClientHTMLPuts(client, "</div>\n");
}

// Answers two kinds of request at one path: with both job and page it sends that picture,
// otherwise the HTML list of finished jobs.
bool PreviewResource(pappl_client_t* client, void* data) {
  auto* printer = static_cast<pappl_printer_t*>(data);
  cups_option_t* form = nullptr;
  int numForm = papplClientGetForm(client, &form);
  const char* jobValue = cupsGetOption("job", numForm, form);
  const char* pageValue = cupsGetOption("page", numForm, form);
  if (jobValue != nullptr && pageValue != nullptr) {
    // Converted before the form is freed, since both strings belong to it. Text that is not a
    // number becomes 0, and page 0 is refused below.
    int jobId = std::atoi(jobValue), pageNumber = std::atoi(pageValue);
    cupsFreeOptions(numForm, form);
    pappl_job_t* job = papplPrinterFindJob(printer, jobId);
    if (job == nullptr || pageNumber < 1 || pageNumber > 999)
      return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
    char name[32];
    // Page 7 gives /page-007.png. The limit of 999 keeps the number at the three digits
    // PreviewPages expects, and only integers from the request go into the path.
    std::snprintf(name, sizeof name, "/page-%03d.png", pageNumber);
    return ServeFile(client, PreviewFolder(job) + name);
  }
  cupsFreeOptions(numForm, form);

  char base[256];
  papplPrinterGetPath(printer, "preview", base, sizeof base);
  // The printer header sends the response line itself.
  papplClientHTMLPrinterHeader(client, printer, "Previews", 10, nullptr, nullptr);
  papplClientHTMLPuts(client,
                      "<div class=\"row\"><div class=\"col-12\"><p>Each finished job as the printer was told "
                      "to print it: the pages are decoded from the bytes sent to the printer.</p></div>\n");
  std::string notice = IdentifyNotice(printer);
  if (!notice.empty()) {
    papplClientHTMLPuts(client, "<div class=\"col-12\"><p class=\"identify\"><strong>");
    papplClientHTMLEscape(client, notice.c_str(), 0);
    papplClientHTMLPuts(client, "</strong></p></div>\n");
  }
  PageData page{client, printer, base};
  papplPrinterIterateCompletedJobs(printer, ShowJob, &page, 1, 0);
  if (page.shown == 0) papplClientHTMLPuts(client, "<div class=\"col-12\"><p>No finished jobs yet.</p></div>");
  papplClientHTMLPuts(client, "</div>\n");
  papplClientHTMLPrinterFooter(client);
  return true;
}

}  // namespace

// Until a root is set, MakePreview fails and RemovePreviews does nothing.
void SetPreviewRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(gRootMutex);
  gRoot = root;
}

// Printer 2 and job 15 give p2/j15 under the root. Both IDs are needed, as two printers can have
// jobs with the same ID.
std::string PreviewFolder(pappl_job_t* job) {
  return Root() + "/p" + std::to_string(papplPrinterGetID(papplJobGetPrinter(job))) + "/j" +
         std::to_string(papplJobGetID(job));
}

// True means the preview is queued, not made; a later failure of the tool ends up in the folder's
// error file. The worker reads its own name or copy of the data, so the caller may delete jobFile
// after this returns.
bool MakePreview(pappl_job_t* job, const std::string& jobFile, std::string* error) {
  std::string folder = PreviewFolder(job);
  if (Root().empty() || !MakeFolders(folder)) {
    *error = "cannot create the preview folder " + folder;
    return false;
  }
  // Pages of an earlier job with this ID (a deleted printer's) go first.
  RemovePages(folder);
  if (!KeepSent(jobFile, folder + kSentName)) {
    *error = "cannot keep a copy of the job in " + folder;
    return false;
  }
  Worker().Add(folder);
  return true;
}

void RemovePreviews(int printerId) {
  std::string root = Root();
  // With an empty root the folder would be /p and the ID at the top of the file system.
  if (root.empty()) return;
  std::string folder = root + "/p" + std::to_string(printerId);
  // Depth first, because remove deletes a folder only once it is empty. FTW_PHYS keeps the walk
  // from following symbolic links, so a link is removed and not its target. The first failure
  // stops the walk.
  nftw(
      folder.c_str(),
      [](const char* path, const struct stat*, int, FTW*) { return remove(path) == 0 ? 0 : -1; }, 16,
      FTW_DEPTH | FTW_PHYS);
}

void AddPreviewPage(pappl_printer_t* printer) {
  char path[256];
  papplPrinterGetPath(printer, "preview", path, sizeof path);
  pappl_system_t* system = papplPrinterGetSystem(printer);
  // Drops a resource already registered at this path, so that requests reach the callback with
  // this printer as its data.
  papplSystemRemoveResource(system, path);
  papplSystemAddResourceCallback(system, path, "text/html", PreviewResource, printer);
  papplPrinterAddLink(printer, "Previews", path,
                      static_cast<pappl_loptions_t>(PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS));
}

}  // namespace pagecolor_app
