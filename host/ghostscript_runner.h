// PDF and PostScript through Ghostscript for every host: gs runs as a child
// with no shell, in a private empty temporary folder, under limits of time,
// memory and pages, and its pages come back row by row in the raster format
// the host asks for. Every failure is one line naming its cause.
//
// The file reaches gs as /proc/self/fd/3, a descriptor it inherits read-only,
// so no file name is ever read as a device or an option (where /proc is
// missing, as a path that cannot be: see GhostscriptFileArgument). A PDF
// password reaches it through a mode-600 argument file, never on a command
// line other users can read.
//
// Pages come through a pipe, and the kernel's copy of them is most of the
// cost of a text document: gs is asked for the PNM devices that send a page
// drawn only in black and white as one bit a pixel and a gray page as one
// sample, and the runner widens those rows back to the color asked for, so
// the host gets the same rows as from the plain RGB or gray device. Those
// devices judge a page by what is drawn into them, which a page that blends
// (PDF transparency) bypasses: they would send its colours as gray. A PDF
// with such a page gets the plain devices.
#ifndef PAGECOLOR_HOST_GHOSTSCRIPT_RUNNER_H
#define PAGECOLOR_HOST_GHOSTSCRIPT_RUNNER_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "print_scaling.h"

namespace pagecolor_host {

// 8 bits a sample. Gray and RGB are light (0 black, 255 white); CMYK is
// ink (0 none, 255 full), as Ghostscript's separations give it.
enum class RasterColor { kGray, kRgb, kCmyk };

int RasterChannels(RasterColor color);

// The time gs may compute while the host waits for its next bytes: the time
// the host spends on the pages themselves does not count.
constexpr double kDefaultTimeoutSeconds = 900;
// Address space of the child; real documents stay far below.
constexpr uint64_t kDefaultMemoryBytes = uint64_t{4} << 30;

struct GhostscriptLimits {
  double timeoutSeconds = kDefaultTimeoutSeconds;  // 0: none
  uint64_t memoryBytes = kDefaultMemoryBytes;      // 0: none
  int64_t maxPages = 0;                            // 0: none
};

struct GhostscriptRequest {
  std::string path;  // a file that can be read more than once (not a pipe)
  RasterColor color = RasterColor::kGray;
  int32_t xResolution = 600, yResolution = 600;
  // The printable area, and the paper it is centred on, in pixels at the
  // resolution; the paper is the raster itself when it has no margins.
  int32_t rasterWidth = 0, rasterHeight = 0;
  int32_t paperWidth = 0, paperHeight = 0;
  PrintScaling scaling = PrintScaling::kAuto;
  // kFit into the paper, not the raster (then cropped to it as at 100 %):
  // set by the runner for landscape pages of the paper's size on upright
  // paper, which kAuto prints turned at 100 %.
  bool fitToPaper = false;
  // Pages it places may come back turned (Placement::turned), which the
  // host then turns itself: see PlacePage.
  bool mayTurn = false;
  // The job's orientation decided the raster's shape: no page is turned a
  // quarter, by the host or by gs (whose FitPage would), so kFit and the
  // fit of pages that fit nowhere are PlacePage's.
  bool keepUpright = false;
  // Every page given a half turn (reverse orientations) where it may be
  // held whole (MayTurnPage).
  bool reversed = false;
  std::string password;  // for an encrypted PDF; empty: none
  // An EPS figure: its page is its bounding box, placed by PlacePage also
  // under kFit, not the paper with the figure at its corner.
  bool eps = false;
  GhostscriptLimits limits;
  std::string program = "gs";  // found through PATH unless it holds a '/'
  // Ascending page numbers, comma-separated, for -sPageList; pages past the
  // document's end are skipped. Empty: every page.
  std::string pageList;
  // The plain RGB or gray device, not the narrowing PNM ones: set by the
  // runner for a PDF with a page that uses transparency (or that could not
  // be looked into first).
  bool plainDevice = false;
};

// Whether the file at path starts as an EPS file does: a PostScript header
// naming EPSF, or the binary header of a DOS EPS file.
bool IsEpsFile(const std::string& path);

// Scaling: kFit has gs fit every page into the raster; the others render
// pages at their own size, placed by PlacePage, except a PDF none of whose
// pages fits under kAuto or kAutoFit (its sizes read by a first short run),
// which gs fits as with kFit.
//
// One rendered page: its rows are width x RasterChannels(color) bytes, to be
// drawn into place on the raster (the page already fitted by Ghostscript is
// the raster itself).
struct RenderedPage {
  int64_t width = 0, height = 0;
  RasterColor color = RasterColor::kGray;
  Placement place;
  // Sent narrower than color: then ReadNarrowRow gives the rows as sent.
  bool bits = false;  // PBM: one bit a pixel, set for black
  bool gray = false;  // PGM for RGB: one light sample a pixel
};

enum class GhostscriptFailure {
  kNone,
  kNotInstalled,  // no gs to run
  kSetup,         // pipes, temporary folder, fork
  kFailed,        // gs reported an error or died
  kNoPages,       // gs ended without a page (its message says why)
  kTimeout,       // limits.timeoutSeconds
  kMemory,        // limits.memoryBytes
  kTooManyPages,  // limits.maxPages
  kBadOutput,     // page data that is not what was asked for
  kCancelled,     // Cancel() or StopAllGhostscript()
};

class GhostscriptRunner {
 public:
  explicit GhostscriptRunner(GhostscriptRequest request);
  // Stops a child that is still running and removes its temporary folder.
  ~GhostscriptRunner();
  GhostscriptRunner(const GhostscriptRunner&) = delete;
  GhostscriptRunner& operator=(const GhostscriptRunner&) = delete;

  // Starts gs now, without waiting for its first page (NextPage starts it
  // otherwise); false on failure.
  bool Launch();
  // Starts gs on the first call. Moves to the next page; false after the last
  // one and on every failure (then failure() is not kNone). The rows of the
  // page before need not all have been read.
  bool NextPage(RenderedPage* page);
  // The next row of the current page; false on failure.
  bool ReadRow(uint8_t* row);
  // The same, left in the runner's buffer: valid until the next call on the
  // runner; null on failure.
  const uint8_t* ReadRowInPlace();
  // The next row as gs sent it (for a page that came bits or gray), left in
  // the runner's buffer; null on failure.
  const uint8_t* ReadNarrowRow();

  GhostscriptFailure failure() const { return failure_; }
  // One line: what failed, with gs's own message when it gave one.
  const std::string& error() const { return error_; }
  int pagesRead() const { return pages_; }

  // Stops gs at once; any thread, any time.
  void Cancel();

 private:
  bool Start();
  bool LookIntoPdf(const std::string& argumentFile, bool chooseScaling);
  bool Launch(std::vector<std::string> args);
  bool Fail(GhostscriptFailure failure, const std::string& message);
  bool FailFromChild(const std::string& what);
  bool Fill();
  bool ReadBytes(uint8_t* data, size_t length);
  int PeekByte();
  bool ReadHeader(RenderedPage* page);
  const uint8_t* TakeWireRow();
  const uint8_t* Widen(const uint8_t* wire, uint8_t* row) const;
  int Reap();
  void Stop();
  std::string Messages() const;

  GhostscriptRequest request_;
  std::atomic<pid_t> pid_{-1};
  std::atomic<bool> cancelled_{false};
  bool started_ = false;
  bool finished_ = false;
  int pagesFd_ = -1, messagesFd_ = -1, inputFd_ = -1;
  std::string program_;
  std::vector<std::string> environment_;
  std::string tempDir_;
  std::vector<uint8_t> buffer_;
  size_t bufferStart_ = 0, bufferEnd_ = 0;
  bool endOfPages_ = false;
  std::string messages_;
  double waitedSeconds_ = 0;
  bool timedOut_ = false;
  int waitStatus_ = 0;
  bool reaped_ = false;
  int pages_ = 0;
  // Bytes of a row as gs sent it, and as the host gets it: a page gs sent
  // as one bit or one gray sample a pixel is widened to request_.color.
  int64_t rowBytes_ = 0, rowsLeft_ = 0;
  int64_t width_ = 0, hostRowBytes_ = 0;
  int wireBits_ = 8, wireChannels_ = 1;
  std::vector<uint8_t> wide_;
  GhostscriptFailure failure_ = GhostscriptFailure::kNone;
  std::string error_;
};

// Kills every Ghostscript child of this process at once, and every one a
// runner would start later. Safe in a signal handler; the runners then fail
// with kCancelled. Meant for a process that is about to end.
void StopAllGhostscript();

// How a file name is handed to gs: "./" before a relative name, so that no
// name reads as an option (-, @) or a device (%pipe%, %stdin).
std::string GhostscriptFileArgument(const std::string& path);

// The arguments after the program name; argumentFile, when not empty, is
// the @file holding the password; fileArgument, when not empty, names the
// document instead of GhostscriptFileArgument(request.path).
std::vector<std::string> GhostscriptArguments(const GhostscriptRequest& request,
                                              const std::string& argumentFile,
                                              const std::string& fileArgument = "");

// The password as an argument-file line; false when it cannot be written
// there (a line break, or a backslash before a quote).
bool PasswordArgumentLine(const std::string& password, std::string* line);

}  // namespace pagecolor_host

#endif
