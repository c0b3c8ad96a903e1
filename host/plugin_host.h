// Host side of the plug-in boundary: loads the plug-in at run time through
// its one export, offers an OutputStream backed by a stdio FILE, and wraps a
// driver so that a job is run with plain method calls and ends cleanly on
// every path. Nothing here links plug-in code: the library is found and
// opened like any host would.
#ifndef PAGECOLOR_HOST_PLUGIN_HOST_H
#define PAGECOLOR_HOST_PLUGIN_HOST_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "pagecolor.h"

namespace pagecolor_host {

// File name of the plug-in as the build names it.
extern const char kPluginFileName[];

// The plug-in beside the running executable (found through /proc/self/exe);
// when there is none, the installed plug-in at its path relative to the
// installed programs. Just kPluginFileName when the executable's folder
// cannot be found.
std::string DefaultPluginPath();

// A loaded plug-in. The library stays loaded while the object lives.
class Plugin {
 public:
  // Opens path and calls InitializeDriver. On failure returns null and
  // sets *error to one line naming the path and the problem.
  static std::unique_ptr<Plugin> Load(const std::string& path, std::string* error);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  DriverFactory* factory() const { return factory_; }
  const std::string& path() const { return path_; }

 private:
  Plugin(void* handle, DriverFactory* factory, std::string path)
      : handle_(handle), factory_(factory), path_(std::move(path)) {}
  void* handle_;
  DriverFactory* factory_;
  std::string path_;
};

// An OutputStream that appends to a FILE it does not own. Write returns 0
// on the first write error and on every call after it, so a job stops at
// once; Flush flushes the FILE. The first error's errno is kept.
class FileOutputStream {
 public:
  explicit FileOutputStream(std::FILE* file);
  FileOutputStream(const FileOutputStream&) = delete;
  FileOutputStream& operator=(const FileOutputStream&) = delete;

  OutputStream* stream() { return &base_; }
  bool failed() const { return errorNumber_ != 0; }
  int errorNumber() const { return errorNumber_; }
  uint64_t bytesWritten() const { return bytesWritten_; }

 private:
  static int32_t PAGECOLOR_CALL WriteThunk(OutputStream* self, const uint8_t* data, int32_t length);
  static int32_t PAGECOLOR_CALL FlushThunk(OutputStream* self);
  static FileOutputStream* From(OutputStream* self);

  OutputStream base_;  // must stay first: the plug-in sees only this
  std::FILE* file_;
  int errorNumber_ = 0;
  uint64_t bytesWritten_ = 0;
};

// One driver and the job it runs. Every call returns the plug-in's result;
// a job that is still open when the object dies is ended with abort, and
// the driver is destroyed.
class Job {
 public:
  // Creates a driver; check ok() (false when the plug-in had no memory).
  explicit Job(const Plugin& plugin);
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  bool ok() const { return driver_ != nullptr; }

  bool Start(OutputStream* output, const char* jobName, const JobSettings& settings);
  bool StartPage();
  // lines null stands for count blank lines.
  bool WriteLines(const uint8_t* lines, int32_t count);
  bool EndPage();
  // Ends the job normally: reset, trailer and Flush. False when any failed.
  bool Finish();
  // Ends an open page and the job without writing anything more.
  void Abort();

  bool jobOpen() const { return jobOpen_; }
  bool pageOpen() const { return pageOpen_; }

 private:
  DriverFactory* factory_;
  PageDriver* driver_;
  JobSettings settings_{};
  bool jobOpen_ = false;
  bool pageOpen_ = false;
};

// Bytes of one host line: planes rows of srcStride bytes (0 when the
// settings describe no valid raster or it would not fit 32 bits).
int64_t HostLineBytes(const JobSettings& settings);

}  // namespace pagecolor_host

#endif
