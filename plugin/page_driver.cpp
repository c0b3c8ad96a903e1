// The five operations of a PageDriver and the calling order they keep:
// Idle -> StartJob -> Job open <-> (StartPage -> Page open -> EndPage) ->
// EndJob -> Idle. A call out of order is refused with false and changes
// nothing; EndJob with abort is allowed in every state.
#include "plugin/page_driver.h"

#include <new>

#include "commands/ejl_header.h"
#include "commands/page_setup.h"
#include "plugin/heap.h"
#include "raster/band_intake.h"
#include "raster/buffer_plan.h"
#include "raster/rotated_page.h"

namespace pagecolor {
namespace {

void ReleaseBuffers(PageDriverState& d) {
  ReleaseBytes(d.workArea);
  d.workArea = nullptr;
  ReleaseBytes(d.pageBuffer);
  d.pageBuffer = nullptr;
  d.packArea = d.refArea = d.pageWritePos = nullptr;
  for (uint8_t*& band : d.planeBand) band = nullptr;
}

bool PAGECOLOR_CALL EndJob(PageDriver* self, bool abort, const JobSettings* settings) {
  PageDriverState& d = StateOf(self);
  if (abort) {
    ReleaseBuffers(d);
    d.phase = DriverPhase::kIdle;
    return true;
  }
  if (d.phase != DriverPhase::kJobOpen) return false;
  const bool closed = WritePrinterReset(d.output) && WriteEjlTrailer(d.output) &&
                      d.output->ops->Flush(d.output) != 0;
  ReleaseBuffers(d);
  d.phase = DriverPhase::kIdle;
  return closed;
}

bool PAGECOLOR_CALL StartJob(PageDriver* self, OutputStream* output, const char* jobName,
                             const JobSettings* settings) {
  PageDriverState& d = StateOf(self);
  if (d.phase != DriverPhase::kIdle || !output || !settings) return false;
  const JobSettings& s = *settings;

  DeriveGeometry(d, s);
  DecideTurn(d, s);
  BufferPlan plan;
  if (!PlanBuffers(d, s, plan)) return false;
  d.workArea = static_cast<uint8_t*>(AllocateBytes(plan.workAreaBytes));
  if (!d.workArea) return false;
  if (d.rotateStrip) {
    d.pageBuffer = static_cast<uint8_t*>(AllocateBytes(plan.pageBufferBytes));
    if (!d.pageBuffer) {
      ReleaseBuffers(d);
      return false;
    }
  }
  d.output = output;
  DivideWorkArea(d, s);
  d.pageWritePos = d.pageBuffer;
  d.pageLines = s.heightLines;
  d.yResolution = s.yResolution;
  d.lineCount = d.bandStart = d.bandEnd = 0;
  d.phase = DriverPhase::kJobOpen;

  if (WritePageSetup(d, jobName, s)) return true;
  EndJob(self, true, settings);
  return false;
}

bool PAGECOLOR_CALL StartPage(PageDriver* self) {
  PageDriverState& d = StateOf(self);
  if (d.phase != DriverPhase::kJobOpen) return false;
  ResetPageCounters(d);
  d.bandFailed = false;
  d.phase = DriverPhase::kPageOpen;
  return true;
}

bool PAGECOLOR_CALL WriteLines(PageDriver* self, const uint8_t* lines, int32_t count) {
  PageDriverState& d = StateOf(self);
  // Lines past the page, or after a lost band, have nowhere to go.
  if (d.phase != DriverPhase::kPageOpen || d.bandFailed || count < 0 ||
      count > d.pageLines - d.lineCount)
    return false;
  if (count == 0) return true;
  const bool sent = d.rotateStrip ? WriteLinesRotated(d, lines, count)
                                  : WriteLinesBanded(d, lines, count);
  if (!sent) d.bandFailed = true;
  return sent;
}

bool PAGECOLOR_CALL EndPage(PageDriver* self, bool abort) {
  PageDriverState& d = StateOf(self);
  if (d.phase != DriverPhase::kPageOpen) return false;
  bool ejected = true;
  if (!abort) {
    if (d.lineCount < d.pageLines) ejected = WriteLines(self, nullptr, d.pageLines - d.lineCount);
    ejected = ejected && WriteFormFeed(d.output);
  }
  d.phase = DriverPhase::kJobOpen;
  return ejected;
}

constexpr PageDriverOps kPageDriverOps = {StartJob, EndJob, StartPage, EndPage, WriteLines};

}  // namespace

PageDriver* NewPageDriver() {
  void* block = AllocateBytes(sizeof(PageDriverState));
  if (!block) return nullptr;
  PageDriverState* d = new (block) PageDriverState{};
  d->base.ops = &kPageDriverOps;
  d->phase = DriverPhase::kIdle;
  return &d->base;
}

void DeletePageDriver(PageDriver* driver) {
  if (!driver) return;
  PageDriverState& d = StateOf(driver);
  ReleaseBuffers(d);
  d.~PageDriverState();
  ReleaseBytes(&d);
}

}  // namespace pagecolor
