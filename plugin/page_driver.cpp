// The five operations of a PageDriver and the calling order they keep:
// Idle -> StartJob -> Job open <-> (StartPage -> Page open -> EndPage) ->
// EndJob -> Idle. A call out of order is refused with false and changes
// nothing; EndJob with abort is allowed in every state.
#include "plugin/page_driver.h"

#include <new>

#include "commands/ejl_header.h"
#include "commands/page_setup.h"
#include "commands/stream_write.h"
#include "plugin/heap.h"
#include "raster/band_intake.h"
#include "raster/held_page.h"
#include "raster/raster_plan.h"
#include "raster/rotated_page.h"

namespace pagecolor {
namespace {

enum class DriverPhase : uint8_t { kIdle, kJobOpen, kPageOpen };

// The host sees only the operation table at the start; everything after it
// is ours. The plan, the buffers and the held page hold for one job, the
// cursor for one page.
struct DriverObject {
  PageDriver base;  // must stay first
  OutputStream* output;
  RasterPlan plan;
  BandBuffers buffers;  // in the work area, which plane[0] starts
  PageCursor cursor;
  DriverPhase phase;
  bool pageLost;  // a band failed: the page takes no more lines
  HeldPage held;  // bytes: the page buffer of a turned job, else null
};

DriverObject& ObjectOf(PageDriver* driver) { return *reinterpret_cast<DriverObject*>(driver); }

void ReleaseBuffers(DriverObject& d) {
  ReleaseBytes(d.buffers.plane[0]);
  d.buffers = {};
  ReleaseBytes(d.held.bytes);
  d.held.bytes = nullptr;
}

bool PAGECOLOR_CALL EndJob(PageDriver* self, bool abort, const JobSettings* settings) {
  DriverObject& d = ObjectOf(self);
  if (abort) {
    ReleaseBuffers(d);
    d.phase = DriverPhase::kIdle;
    return true;
  }
  if (d.phase != DriverPhase::kJobOpen) return false;
  const bool closed =
      WritePrinterReset(d.output) && WriteEjlTrailer(d.output) && FlushStream(d.output);
  ReleaseBuffers(d);
  d.phase = DriverPhase::kIdle;
  return closed;
}

bool PAGECOLOR_CALL StartJob(PageDriver* self, OutputStream* output, const char* jobName,
                             const JobSettings* settings) {
  DriverObject& d = ObjectOf(self);
  if (d.phase != DriverPhase::kIdle || !output || !settings) return false;
  const JobSettings& s = *settings;

  const RasterPlan plan = PlanRaster(s);
  if (plan.refused) return false;
  uint8_t* const workArea = static_cast<uint8_t*>(AllocateBytes(plan.workAreaBytes));
  if (!workArea) return false;
  d.buffers = DivideWorkArea(plan, workArea);
  if (plan.turned) {
    d.held.bytes = static_cast<uint8_t*>(AllocateBytes(plan.pageBufferBytes));
    if (!d.held.bytes) {
      ReleaseBuffers(d);
      return false;
    }
  }
  d.plan = plan;
  d.output = output;
  d.phase = DriverPhase::kJobOpen;

  if (WritePageSetup(output, jobName, s, {plan.planes, plan.oneBit, plan.turned})) return true;
  EndJob(self, true, settings);
  return false;
}

bool PAGECOLOR_CALL StartPage(PageDriver* self) {
  DriverObject& d = ObjectOf(self);
  if (d.phase != DriverPhase::kJobOpen) return false;
  d.cursor = StartPageCursor(d.plan);
  d.pageLost = false;
  d.phase = DriverPhase::kPageOpen;
  return true;
}

bool PAGECOLOR_CALL WriteLines(PageDriver* self, const uint8_t* lines, int32_t count) {
  DriverObject& d = ObjectOf(self);
  // Lines past the page, or after a lost band, have nowhere to go.
  if (d.phase != DriverPhase::kPageOpen || d.pageLost || count < 0 ||
      count > d.plan.pageLines - d.cursor.lineCount)
    return false;
  if (count == 0) return true;
  const bool sent =
      d.plan.turned
          ? WriteLinesRotated(d.output, d.plan, d.buffers, d.held, d.cursor, lines, count)
          : WriteLinesBanded(d.output, d.plan, d.buffers, d.cursor, lines, count);
  if (!sent) d.pageLost = true;
  return sent;
}

bool PAGECOLOR_CALL EndPage(PageDriver* self, bool abort) {
  DriverObject& d = ObjectOf(self);
  if (d.phase != DriverPhase::kPageOpen) return false;
  bool ejected = true;
  if (!abort) {
    const int32_t missing = d.plan.pageLines - d.cursor.lineCount;
    if (missing > 0) ejected = WriteLines(self, nullptr, missing);
    ejected = ejected && WriteFormFeed(d.output);
  }
  d.phase = DriverPhase::kJobOpen;
  return ejected;
}

constexpr PageDriverOps kPageDriverOps = {StartJob, EndJob, StartPage, EndPage, WriteLines};

}  // namespace

PageDriver* NewPageDriver() {
  void* block = AllocateBytes(sizeof(DriverObject));
  if (!block) return nullptr;
  DriverObject* d = new (block) DriverObject{};
  d->base.ops = &kPageDriverOps;
  d->phase = DriverPhase::kIdle;
  d->held.cells.limit = kBlankCellCount;
  return &d->base;
}

void DeletePageDriver(PageDriver* driver) {
  if (!driver) return;
  DriverObject& d = ObjectOf(driver);
  ReleaseBuffers(d);
  d.~DriverObject();
  ReleaseBytes(&d);
}

}  // namespace pagecolor
