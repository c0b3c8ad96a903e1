// Run-time loading of the plug-in, the FILE-backed stream and the job
// wrapper declared in plugin_host.h.
#include "plugin_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <type_traits>
#include <vector>

namespace pagecolor_host {

#if defined(__APPLE__)
// Finds and loads the plug-in, gives it a FILE to write to and runs a job on its driver.
// Plugin::Load obtains the factory from which a Job creates its driver, so the Plugin must outlive
// the Job: closing the library would leave the factory's calls without code. Output comes back
// from the driver through WriteThunk and FlushThunk, where the first error sticks. The Job's two
// flags enforce the order Start, StartPage, WriteLines, EndPage, Finish.
const char kPluginFileName[] = "libpagecolor.dylib";
#else
const char kPluginFileName[] = "libpagecolor.so";
#endif

namespace {

std::string ExecutableFolder() {
  std::vector<char> buffer(PATH_MAX + 1);
  // readlink adds no terminating zero, so the string is built from the returned length. Where the
  // link cannot be read, the empty result makes DefaultPluginPath fall back to the bare file name.
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return std::string();
  std::string path(buffer.data(), static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The stream's first three operations belong to the host; nothing calls them.
void HostOperationUnused() {}

}  // namespace

std::string DefaultPluginPath() {
  std::string folder = ExecutableFolder();
  if (folder.empty()) return std::string(kPluginFileName);
  std::string beside = folder + kPluginFileName;
#ifdef PAGECOLOR_PLUGIN_DIR_FROM_BIN
  // Installed programs find the plug-in by the same relative path from
  // their folder wherever the tree was installed (DESTDIR, --prefix).
  if (access(beside.c_str(), R_OK) != 0) {
    return folder + PAGECOLOR_PLUGIN_DIR_FROM_BIN "/" + kPluginFileName;
  }
#endif
  return beside;
}

std::unique_ptr<Plugin> Plugin::Load(const std::string& path, std::string* error) {
  dlerror();
  // A bare name would make dlopen search the system paths instead of the file.
  std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not in the middle
  // of a job.
  void* handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = path + ": cannot load plug-in (" + (why ? why : "unknown error") + ")";
    return nullptr;
  }
  void* symbol = dlsym(handle, "InitializeDriver");
  if (symbol == nullptr) {
    *error = path + ": not a pagecolor plug-in (no InitializeDriver export)";
    dlclose(handle);
    return nullptr;
  }
  InitializeDriverFunction initialize;
  static_assert(sizeof(initialize) == sizeof(symbol), "function and data pointers");
  // The bits are copied because C++ does not guarantee a cast from a data pointer to a function
  // pointer.
  std::memcpy(&initialize, &symbol, sizeof(initialize));
  DriverFactory* factory = nullptr;
  // Success is signalled by returning the very address passed in; the factory and its ops are
  // checked too, as Job calls through them unchecked.
  if (initialize(&factory) != &factory || factory == nullptr || factory->ops == nullptr) {
    *error = path + ": InitializeDriver returned no driver factory";
    dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<Plugin>(new Plugin(handle, factory, path));
}

Plugin::~Plugin() {
  if (handle_ != nullptr) dlclose(handle_);
}

FileOutputStream::FileOutputStream(std::FILE* file) : file_(file) {
  static const OutputStreamOps kOps = {
      HostOperationUnused, HostOperationUnused, HostOperationUnused,
      &FileOutputStream::WriteThunk, &FileOutputStream::FlushThunk,
  };
  base_.ops = &kOps;
}

FileOutputStream* FileOutputStream::From(OutputStream* self) {
  static_assert(std::is_standard_layout_v<FileOutputStream>, "base_ first");
  // In a standard-layout class the first member shares the object's address, so the plug-in's
  // pointer leads back to the whole stream.
  return reinterpret_cast<FileOutputStream*>(self);
}

int32_t PAGECOLOR_CALL FileOutputStream::WriteThunk(OutputStream* self, const uint8_t* data,
                                                    int32_t length) {
  FileOutputStream* stream = From(self);
  if (stream->errorNumber_ != 0 || length < 0 || (length > 0 && data == nullptr)) return 0;
  if (length == 0) return 1;
  errno = 0;
  size_t written = std::fwrite(data, 1, static_cast<size_t>(length), stream->file_);
  if (written != static_cast<size_t>(length)) {
    // errno was cleared before the write, so a value here is not left over from earlier. EIO
    // stands in when none was set, because a zero would read as no error.
    stream->errorNumber_ = errno != 0 ? errno : EIO;
    return 0;
  }
  stream->bytesWritten_ += written;
  return 1;
}

int32_t PAGECOLOR_CALL FileOutputStream::FlushThunk(OutputStream* self) {
  FileOutputStream* stream = From(self);
  if (stream->errorNumber_ != 0) return 0;
  errno = 0;
  // fwrite may only have filled the FILE's buffer, so a full disk can first show up here.
  if (std::fflush(stream->file_) != 0) {
    stream->errorNumber_ = errno != 0 ? errno : EIO;
    return 0;
  }
  return 1;
}

Job::Job(const Plugin& plugin) : factory_(plugin.factory()) {
  driver_ = factory_->ops->CreateDriver(factory_);
}

Job::~Job() {
  // An open page and job are ended while the driver still exists.
  Abort();
  if (driver_ != nullptr) factory_->ops->DestroyDriver(factory_, driver_);
}

bool Job::Start(OutputStream* output, const char* jobName, const JobSettings& settings) {
  if (driver_ == nullptr || jobOpen_) return false;
  // The copy lives in the Job because EndJob is handed the same settings later, when the caller's
  // may be gone.
  settings_ = settings;
  jobOpen_ = driver_->ops->StartJob(driver_, output, jobName, &settings_);
  return jobOpen_;
}

bool Job::StartPage() {
  if (!jobOpen_ || pageOpen_) return false;
  pageOpen_ = driver_->ops->StartPage(driver_);
  return pageOpen_;
}

bool Job::WriteLines(const uint8_t* lines, int32_t count) {
  if (!pageOpen_) return false;
  return driver_->ops->WriteLines(driver_, lines, count);
}

bool Job::EndPage() {
  if (!pageOpen_) return false;
  // Cleared before the call, so that a page whose end fails is not ended a second time by Abort.
  // Finish does the same with the job.
  pageOpen_ = false;
  return driver_->ops->EndPage(driver_, false);
}

bool Job::Finish() {
  if (!jobOpen_ || pageOpen_) return false;
  jobOpen_ = false;
  return driver_->ops->EndJob(driver_, false, &settings_);
}

void Job::Abort() {
  if (pageOpen_) {
    driver_->ops->EndPage(driver_, true);
    pageOpen_ = false;
  }
  if (jobOpen_) {
    driver_->ops->EndJob(driver_, true, &settings_);
    jobOpen_ = false;
  }
}

int64_t HostLineBytes(const JobSettings& settings) {
  if (settings.widthPixels < 1) return 0;
  int64_t planes = PAGECOLOR_PLANES(settings.colorMode);
  // One-bit rows are padded to whole 32-bit words: 4721 pixels take 148 words, or 592 bytes, per
  // plane.
  int64_t stride = PAGECOLOR_ONE_BIT(settings.colorMode)
                       ? ((static_cast<int64_t>(settings.widthPixels) + 31) / 32) * 4
                       : settings.widthPixels;
  int64_t bytes = stride * planes;
  return bytes > INT32_MAX ? 0 : bytes;
}

}  // namespace pagecolor_host
