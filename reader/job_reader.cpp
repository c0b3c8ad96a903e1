// A job is its EJL header, the page setup, pages of bands each ended by a
// form feed, the printer reset and the EJL trailer, in that order and
// nothing else. Pages are read band by band; a page's raster is assembled
// only when the caller asks for whole pages.
#include "reader/job_reader.h"

#include <limits>
#include <new>
#include <string_view>

namespace pagecolor::reader {
namespace {

using namespace std::string_view_literals;

// Four bytes, 0x1d and then r, h, E. Run looks for them at each page boundary and skips exactly
// this many.
constexpr std::string_view kReset =
    "\x1d"
    "rhE"sv;
constexpr uint8_t kFormFeed = 0x0c;

// Reads one job through a cursor it shares with the header, setup, band and trailer readers; the
// first of them to fail leaves its error in that cursor. bands_ is given job->setup before Run has
// filled it in, so no band may be read until ReadPageSetup has succeeded. The cursor, options and
// job must outlive the reader.
class JobReader {
 public:
  JobReader(Cursor& cursor, const ReadOptions& options, Job* job)
      : cur_(cursor), options_(options), job_(job), bands_(job->setup) {}

  bool Run() {
    job_->offset = cur_.pos();
    EjlHeader header;
    // The result is kept aside so that the name and options reach the job even when the header is
    // faulty. The move takes just these two members, so header.facts is still whole for the setup
    // check.
    const bool headerOk = ReadEjlHeader(cur_, &header);
    job_->name = std::move(header.name);
    job_->options = std::move(header.options);
    if (!headerOk || !ReadPageSetup(cur_, header.facts, &job_->setup)) return false;
    // The reset is looked for before a page is tried, so a job whose setup is followed directly by
    // the reset reads as one with no pages.
    for (int32_t pageNumber = 1; !cur_.StartsWith(cur_.pos(), kReset); ++pageNumber) {
      if (!ReadPage(pageNumber)) return false;
    }
    cur_.Skip(kReset.size());
    if (!ReadEjlTrailer(cur_)) return false;
    job_->bytes = cur_.pos() - job_->offset;
    return true;
  }

 private:
  bool HoldsPages() const { return static_cast<bool>(options_.onPage); }

  // Limits of a held page, before the band is decoded into it.
  bool WeighBand(const PageInfo& page, const BandInfo& band, int64_t heightLines) {
    // heightLines already counts this band, while page.rawBytes and job_->rawBytes below do not,
    // so those sums add band.rawBytes themselves. A total equal to its limit passes.
    if (heightLines > options_.maxHeightLines) {
      return cur_.Fail(band.offset, "expected a page of at most " +
                                        std::to_string(options_.maxHeightLines) + " lines, found " +
                                        std::to_string(heightLines) + " with this band" +
                                        options_.limitNote);
    }
    if (page.rawBytes + band.rawBytes > options_.maxPageBytes) {
      return cur_.Fail(band.offset, "expected a page raster of at most " +
                                        std::to_string(options_.maxPageBytes) + " bytes, found " +
                                        std::to_string(page.rawBytes + band.rawBytes) +
                                        " with this band" + options_.limitNote);
    }
    // job_->rawBytes covers finished pages; ReadPage adds a page to it after the last band, so the
    // current page is counted once here.
    if (job_->rawBytes + page.rawBytes + band.rawBytes > options_.maxJobBytes) {
      return cur_.Fail(band.offset, "expected a job raster of at most " +
                                        std::to_string(options_.maxJobBytes) + " bytes in all");
    }
    return true;
  }

  // Appends a band's rows to the end of each plane, which keeps a plane's rows top to bottom as
  // long as bands arrive in order. The byte count is worked out in size_t because lines times
  // lineBytes could overflow int32_t.
  void HoldRows(const BandRows& rows) {
    for (int32_t p = 0; p < rows.planes; ++p) {
      const size_t bytes = static_cast<size_t>(rows.lines) * static_cast<size_t>(rows.lineBytes);
      raster_.plane[p].insert(raster_.plane[p].end(), rows.plane[p], rows.plane[p] + bytes);
    }
  }

  bool CheckCustomSize(const PageInfo& page) {
    const PageSetup& s = job_->setup;
    if (s.paperCode >= 0) return true;
    // A custom size is the raster as delivered (never turned) plus a margin
    // of 240 dots at 600 dpi and 120 otherwise; x and y each by their own.
    const int64_t widthMargin = int64_t{s.customWidthDots} - page.widthPixels;
    const int64_t heightMargin = int64_t{s.customHeightDots} - page.heightLines;
    // At 600 dpi a raster of 4960 x 7016 fits a custom height of 7256 and a custom width of 5080
    // or 5200. The width may take either margin because the setup tells the y resolution alone.
    if ((widthMargin != 120 && widthMargin != 240) ||
        heightMargin != (s.yResolution600 ? 240 : 120)) {
      return cur_.Fail(page.offset, "expected a page that with its margins makes the custom size " +
                                        std::to_string(s.customWidthDots) + " x " +
                                        std::to_string(s.customHeightDots) + " dots, found " +
                                        std::to_string(page.widthPixels) + " x " +
                                        std::to_string(page.heightLines) + " pixels");
    }
    return true;
  }

  bool ReadPage(int32_t pageNumber) {
    const PageSetup& s = job_->setup;
    PageInfo page;
    page.offset = cur_.pos();
    // HoldRows appends, so rows of the page before would otherwise end up on top of this one.
    for (auto& plane : raster_.plane) plane.clear();
    const bool decode = HoldsPages() || static_cast<bool>(options_.onBand);
    int64_t heightLines = 0;
    for (int32_t k = 0;; ++k) {
      BandInfo band;
      const int32_t maxWidth = options_.maxWidthPixels;
      if (!bands_.ReadCommands(cur_, k, maxWidth, options_.limitNote, &band)) return false;
      // The sum is 64 bits wide and cannot wrap; keeping it within int32_t makes the cast to
      // page.heightLines below exact.
      if (heightLines + band.lines > std::numeric_limits<int32_t>::max()) {
        return cur_.Fail(band.offset, "expected a page of at most 2147483647 lines");
      }
      // Must come between the commands, which give the band's size, and ReadData, which decodes
      // it; later, the memory would already be taken.
      if (HoldsPages() && !WeighBand(page, band, heightLines + band.lines)) return false;
      if (!bands_.ReadData(cur_, band, decode)) return false;
      band.wireBytes = cur_.pos() - band.offset;
      heightLines += band.lines;
      page.widthPixels = band.widthPixels;
      page.heightLines = static_cast<int32_t>(heightLines);
      page.rawBytes += band.rawBytes;
      page.dataBytes += band.dataBytes;
      page.wireBytes += band.wireBytes;
      ++page.bandCount;
      if (HoldsPages()) HoldRows(bands_.rows());
      // The page totals passed here include this band, but page.bands does not have it yet, and
      // job_ knows nothing of this page.
      if (options_.onBand && !options_.onBand(*job_, page, band, bands_.rows())) {
        return cur_.Fail(cur_.pos(), "stopped at page " + std::to_string(pageNumber));
      }
      // A first band is short by the top offset: 64 - 20 = 44 lines at 600 dpi, 54 otherwise. A
      // full band may still end the page, as with 108 lines at 600 dpi (44 + 64), so the form feed
      // is tried first and its absence is a fault after a short band alone.
      const bool full = band.lines == (k == 0 ? kBandLines - s.bandTopOffset : kBandLines);
      if (options_.keepBands) page.bands.push_back(band);
      if (!cur_.AtEnd() && cur_.Peek() == kFormFeed) {
        cur_.Skip(1);
        page.wireBytes += 1;
        break;
      }
      if (!full) {
        return cur_.FailExpected(cur_.pos(), "form feed after band " + std::to_string(k) + " of " +
                                                 std::to_string(band.lines) +
                                                 " lines (only a page's last band is short)");
      }
    }
    // Waits for the form feed, since the height is known only then.
    if (!CheckCustomSize(page)) return false;
    job_->rawBytes += page.rawBytes;
    job_->dataBytes += page.dataBytes;
    job_->pages.push_back(std::move(page));
    if (HoldsPages()) {
      // page has been moved from, so the stored copy is used from here on. The reference holds
      // until the next push_back.
      const PageInfo& held = job_->pages.back();
      raster_.widthPixels = held.widthPixels;
      raster_.heightLines = held.heightLines;
      raster_.lineBytes = static_cast<int32_t>(LineBytesOf(s, held.widthPixels));
      raster_.planes = s.planes;
      raster_.oneBit = s.oneBit;
      if (!options_.onPage(*job_, held, raster_)) {
        return cur_.Fail(cur_.pos(), "stopped at page " + std::to_string(pageNumber));
      }
    }
    return true;
  }

  Cursor& cur_;
  const ReadOptions& options_;
  Job* job_;
  BandReader bands_;
  PageRaster raster_;
};

}  // namespace

bool ReadJob(const uint8_t* data, size_t size, size_t offset, const ReadOptions& options, Job* job,
             ReadError* error) {
  *job = Job();
  Cursor cursor(data, size, offset);
  bool ok = false;
  try {
    ok = JobReader(cursor, options, job).Run();
    if (!ok) *error = cursor.error();
  } catch (const std::bad_alloc&) {
    // The cursor has no error of its own in this case, so its position stands in for the place of
    // the fault.
    error->offset = cursor.pos();
    error->message = "out of memory while decoding the raster";
  }
  return ok;
}

bool ReadJobs(const uint8_t* data, size_t size, const ReadOptions& options, std::vector<Job>* jobs,
              ReadError* error) {
  jobs->clear();
  size_t at = 0;
  // The body runs before the size is tested, so empty input goes through ReadJob and fails there
  // instead of passing as zero jobs.
  do {
    Job job;
    if (!ReadJob(data, size, at, options, &job, error)) {
      if (!jobs->empty() && at < size) {
        Cursor after(data, size, at);
        // Compares as many bytes as are left, up to the whole opening. A job cut off inside its
        // opening therefore still counts as a job and keeps ReadJob's own error.
        if (!after.StartsWith(at, kEjlOpening.substr(0, std::min(size - at, kEjlOpening.size())))) {
          // Bytes after a complete job that do not even begin a job.
          error->offset = at;
          error->message =
              "expected end of file or the EJL header of another job, found " + after.Found(at);
        }
      }
      return false;
    }
    // A job that reads is at least as long as its reset, so at moves forward and the loop ends.
    at += job.bytes;
    jobs->push_back(std::move(job));
  } while (at < size);
  return true;
}

}  // namespace pagecolor::reader
