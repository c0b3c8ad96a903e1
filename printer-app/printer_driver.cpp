// Drivers, raster callbacks and the document filter declared in
// printer_driver.h.
#include "printer_driver.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "client_drain.h"
#include "document_color.h"
#include "ghostscript_pages.h"
#include "image_input.h"
#include "ink_adapter.h"
#include "ipp_job_settings.h"
#include "job_delivery.h"
#include "jpeg_header.h"
#include "job_preview.h"
#include "job_progress.h"
#include "job_queue.h"
#include "outcome_record.h"
#include "page_renderer.h"
#include "page_settings.h"
#include "plugin_host.h"
#include "png_header.h"
#include "raster_read.h"

#ifndef PAGECOLOR_PLUGIN_INSTALL_PATH
#define PAGECOLOR_PLUGIN_INSTALL_PATH ""
#endif

namespace pagecolor_app {

pappl_pr_driver_t kDrivers[2] = {
    {"pagecolor-color", "Pagecolor Color Laser", nullptr, nullptr},
    {"pagecolor-mono", "Pagecolor Mono Laser", nullptr, nullptr},
};

namespace {

// The printer's own job format: a job in it is passed through untouched.
constexpr char kPrinterFormat[] = "application/vnd.pagecolor";
// 0.2 inch in hundredths of millimetres.
constexpr int kMarginHundredthsMm = 508;

// The 20 named papers in the printers' code order, then the custom range.
const char* const kMedia[] = {
    "iso_a3_297x420mm",        "iso_a4_210x297mm",          "iso_a5_148x210mm",
    "jis_b4_257x364mm",        "jis_b5_182x257mm",          "na_letter_8.5x11in",
    "na_invoice_5.5x8.5in",    "na_legal_8.5x14in",         "na_executive_7.25x10.5in",
    "na_foolscap_8.5x13in",    "oe_government-letter_8x10.5in", "na_ledger_11x17in",
    "om_folio_210x330mm",      "na_arch-b_12x18in",         "na_monarch_3.875x7.5in",
    "na_number-10_4.125x9.5in", "iso_dl_110x220mm",         "iso_c5_162x229mm",
    "iso_c6_114x162mm",        "iso_b5_176x250mm",
    "custom_min_75x120mm",     "custom_max_12x18in",
};

std::once_flag gPluginOnce;
std::unique_ptr<pagecolor_host::Plugin> gPlugin;
std::string gPluginError;

std::string PluginPath() {
  if (const char* path = std::getenv("PAGECOLOR_PLUGIN"); path != nullptr && *path != '\0') return path;
  std::string beside = pagecolor_host::DefaultPluginPath();
  if (access(beside.c_str(), R_OK) == 0 || PAGECOLOR_PLUGIN_INSTALL_PATH[0] == '\0') return beside;
  return PAGECOLOR_PLUGIN_INSTALL_PATH;
}

pagecolor_host::Plugin* LoadedPlugin(std::string* error) {
  std::call_once(gPluginOnce, [] { gPlugin = pagecolor_host::Plugin::Load(PluginPath(), &gPluginError); });
  if (!gPlugin) *error = gPluginError;
  return gPlugin.get();
}

// One IPP job as it runs through the plug-in. A plug-in job holds pages of
// one format; a page that differs ends it and starts another in the same
// spool file, as the CUPS filter does.
struct JobContext {
  pagecolor_host::Plugin* plugin = nullptr;
  std::string spoolPath;
  std::FILE* spool = nullptr;
  std::unique_ptr<pagecolor_host::FileOutputStream> output;
  std::unique_ptr<pagecolor_host::Job> driver;
  IppRequest request;
  std::vector<PageOverride> overrides;
  // Document page number of the first page the driver sees (page-ranges).
  unsigned firstPage = 1;
  JobSettings settings{};
  PrintableArea area;
  InkAdapter ink;
  std::vector<uint8_t> hostLine;
  unsigned pages = 0;
  bool failed = false;
};

JobContext* Context(pappl_job_t* job) { return static_cast<JobContext*>(papplJobGetData(job)); }

void Fail(pappl_job_t* job, pappl_jreason_t reason, const std::string& message) {
  if (JobContext* context = Context(job)) {
    if (context->failed) return;  // the first reason is the one that counts
    context->failed = true;
  }
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
  // An aborted job waits for nothing any more.
  papplJobSetReasons(job, reason, PAPPL_JREASON_JOB_QUEUED);
  papplJobSetMessage(job, "%s", message.c_str());
  // PAPPL would lose the message at a restart.
  RecordFailure(job, reason, message);
}

const Model& ModelOf(pappl_job_t* job) {
  const Model* model = FindModel(papplPrinterGetDriverName(papplJobGetPrinter(job)));
  return model != nullptr ? *model : ColorModel();
}

// PAPPL's options have print-color-mode auto made colour already.
bool AutoColorRequested(pappl_job_t* job) {
  if (ipp_attribute_t* attr = papplJobGetAttribute(job, "print-color-mode")) {
    const char* value = ippGetString(attr, 0, nullptr);
    return value != nullptr && std::strcmp(value, "auto") == 0;
  }
  std::unique_ptr<pappl_pr_driver_data_t> data(new (std::nothrow) pappl_pr_driver_data_t);
  return data && papplPrinterGetDriverData(papplJobGetPrinter(job), data.get()) != nullptr &&
         data->color_default == PAPPL_COLOR_MODE_AUTO;
}

// The raster types the model takes, as its Get-Printer-Attributes lists them.
const char* RasterTypesOf(pappl_job_t* job) { return ModelOf(job).color ? "8-bit sgray and srgb" : "8-bit sgray"; }

IppRequest RequestFor(pappl_job_t* job, const pappl_pr_options_t& options) {
  IppRequest request;
  const Model& model = ModelOf(job);
  request.printerLevel = model.printerLevel;
  request.monochrome = !model.color || options.print_color_mode != PAPPL_COLOR_MODE_COLOR;
  // Colour until the document is known to be grey.
  request.autoColor = model.color && AutoColorRequested(job);
  request.mediaSource = options.media.source;
  request.mediaType = options.media.type;
  request.outputBin = options.output_bin;
  request.twoSided = options.sides != PAPPL_SIDES_ONE_SIDED && options.sides != 0;
  request.shortEdge = options.sides == PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
  int quality = options.print_quality;
  request.quality = quality == IPP_QUALITY_DRAFT ? Quality::kDraft
                    : quality == IPP_QUALITY_HIGH ? Quality::kHigh
                                                  : Quality::kNormal;
  request.copies = options.copies >= 1 ? options.copies : 1;
  if (ipp_attribute_t* attr = papplJobGetAttribute(job, "multiple-document-handling")) {
    const char* value = ippGetString(attr, 0, nullptr);
    request.collate = value == nullptr || std::strcmp(value, "separate-documents-uncollated-copies") != 0;
  }
  return request;
}

// How long the preview page shows an Identify-Printer request.
constexpr int kIdentifyShownSeconds = 60;

struct IdentifyRequest {
  time_t when;
  std::string message;
};
std::mutex gIdentifyMutex;
std::map<pappl_printer_t*, IdentifyRequest> gIdentify;

void Identify(pappl_printer_t* printer, pappl_identify_actions_t actions, const char* message) {
  // The printers cannot be told this over the job channel. PAPPL 1.3.1
  // drops printer-state-reasons whole when identify-printer-requested is
  // the only one, so the request is shown on the preview page and logged.
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", message != nullptr ? message : "");
  std::lock_guard<std::mutex> lock(gIdentifyMutex);
  gIdentify[printer] = {time(nullptr), message != nullptr ? message : ""};
}

// PAPPL 1.3.1 can start two threads for one job when two checks for new
// jobs meet before the first thread marked its job as printing; the job
// would print twice and both threads would share its data. The second
// thread to arrive here leaves at once, before it touches anything, and
// without returning into PAPPL, which would end the job a second time.
void ClaimJobOrLeave(pappl_job_t* job) {
  static std::mutex mutex;
  static std::set<std::pair<pappl_printer_t*, int>> claimed;
  pappl_printer_t* printer = papplJobGetPrinter(job);
  int id = papplJobGetID(job);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (claimed.insert({printer, id}).second) {
      // Old jobs of the printer cannot come back; their entries can go.
      auto end = claimed.lower_bound({printer, id - 100000});
      claimed.erase(claimed.lower_bound({printer, 0}), end);
      return;
    }
  }
  papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Job is already being printed by another thread; this one stops.");
  pthread_exit(nullptr);
}

bool StartClaimedJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  std::unique_ptr<JobContext> context(new (std::nothrow) JobContext);
  if (!context) {
    Fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "not enough memory to start the job");
    return false;
  }
  std::string error, ignored;
  if (!ParseOverrides(papplJobGetAttribute(job, "overrides"), &context->overrides, &ignored, &error)) {
    Fail(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, error);
    return false;
  }
  if (!ignored.empty())
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Page overrides the printer cannot change per page are ignored: %s",
                ignored.c_str());
  context->plugin = LoadedPlugin(&error);
  if (context->plugin == nullptr) {
    Fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, error);
    return false;
  }
  char path[1024];
  int fd = papplJobOpenFile(job, path, sizeof path, nullptr, "prn", "w");
  if (fd < 0 || (context->spool = fdopen(fd, "wb")) == nullptr) {
    if (fd >= 0) close(fd);
    Fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, std::string("cannot create the spool file: ") + std::strerror(errno));
    return false;
  }
  context->spoolPath = path;
  context->output.reset(new pagecolor_host::FileOutputStream(context->spool));
  context->driver.reset(new pagecolor_host::Job(*context->plugin));
  context->request = RequestFor(job, *options);
  // The printer makes the copies itself from one transfer; PAPPL's own
  // copy loop for images runs once.
  options->copies = 1;
  papplJobSetData(job, context.release());
  if (!Context(job)->driver->ok()) {
    Fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "the plug-in could not create a driver");
    return false;
  }
  return true;
}

bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  ClaimJobOrLeave(job);
  if (StartClaimedJob(job, options, device)) return true;
  // PAPPL ends the job without EndJob.
  KeepQueueOrder(papplJobGetPrinter(job), job);
  return false;
}

bool IsRasterJob(pappl_job_t* job) {
  const char* format = papplJobGetFormat(job);
  return format != nullptr && (std::strcmp(format, "image/pwg-raster") == 0 || std::strcmp(format, "image/urf") == 0);
}

// PAPPL hands the driver the client's page header only when both it and
// the printer's own are 8 bits or more; for a one-bit client page it keeps
// its own header and passes the client's packed lines as if they matched
// it. Such a page still carries PAPPL's header, byte for byte.
bool KeptOwnHeader(pappl_job_t* job, const pappl_pr_options_t& options) {
  if (!IsRasterJob(job)) return false;
  pappl_pr_options_t* own = papplJobCreatePrintOptions(job, static_cast<unsigned>(papplJobGetImpressions(job)), false);
  if (own == nullptr) return false;
  bool same = std::memcmp(&own->header, &options.header, sizeof options.header) == 0;
  papplJobDeletePrintOptions(own);
  return same;
}

bool StartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page) {
  StartRasterPage();
  JobContext* context = Context(job);
  if (context == nullptr || context->failed) return false;
  if (KeptOwnHeader(job, *options)) {
    Fail(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
         "page " + std::to_string(page) + ": one-bit raster is not supported (the printer takes " + RasterTypesOf(job) + ")");
    return false;
  }
  std::string error;
  const cups_page_header2_t& header = options->header;
  PrintableArea area;
  JobSettings settings;
  int colorMode;
  IppRequest request =
      RequestForPage(context->request, context->overrides, static_cast<int>(context->firstPage + page - 1));
  if (!PrintableAreaFor(header, &area, &error) ||
      !MapJobSettings(request, CroppedHeader(header, area), &settings, &error) ||
      (colorMode = settings.colorMode,
       !context->ink.Configure(header, area, static_cast<unsigned>(settings.widthPixels), colorMode, &error))) {
    Fail(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, "page " + std::to_string(page) + ": " + error);
    return false;
  }
  pagecolor_host::Job& driver = *context->driver;
  if (driver.jobOpen() && !pagecolor_host::SameJob(settings, context->settings)) {
    if (!driver.Finish()) {
      Fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "cannot write the spool file");
      return false;
    }
  }
  if (!driver.jobOpen()) {
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "pagecolor job: %s", pagecolor_host::DescribeSettings(settings).c_str());
    if (!driver.Start(context->output->stream(), papplJobGetName(job), settings)) {
      Fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
           context->output->failed() ? "cannot write the spool file" : "the plug-in could not start the job");
      return false;
    }
    context->settings = settings;
  }
  // The plug-in takes the paper's lines; a client's page a rounding longer
  // loses its last lines, a shorter one is filled with white.
  if (area.height > static_cast<unsigned>(settings.heightLines)) area.height = static_cast<unsigned>(settings.heightLines);
  context->area = area;
  context->hostLine.assign(context->ink.hostLineBytes(), 0);
  if (!driver.StartPage()) {
    Fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "the plug-in refused page " + std::to_string(page));
    return false;
  }
  return true;
}

bool WriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned y,
               const unsigned char* line) {
  JobContext* context = Context(job);
  if (context == nullptr || context->failed) return false;
  const PrintableArea& area = context->area;
  if (y < area.top || y >= area.top + area.height) return true;
  context->ink.Convert(line, context->hostLine.data());
  if (!context->driver->WriteLines(context->hostLine.data(), 1)) {
    Fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "cannot write the spool file");
    return false;
  }
  return true;
}

bool EndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page) {
  JobContext* context = Context(job);
  if (context == nullptr || context->failed) return false;
  // PAPPL ends the page where the stream ends; the rest would print white.
  if (unsigned read = 0; RasterPageCut(&read)) {
    Fail(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
         "page " + std::to_string(page) + ": the raster ends after line " + std::to_string(read) + " of " +
             std::to_string(options->header.cupsHeight));
    return false;
  }
  if (!context->driver->EndPage()) {
    Fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "cannot write the spool file");
    return false;
  }
  ++context->pages;
  return true;
}

void SetImpressionsCompleted(pappl_job_t* job, int pages) {
  papplJobSetImpressionsCompleted(job, pages - papplJobGetImpressionsCompleted(job));
}

bool FinishJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  std::unique_ptr<JobContext> context(Context(job));
  papplJobSetData(job, nullptr);
  if (!context) return false;
  bool ok = !context->failed && !papplJobIsCanceled(job) && papplJobGetState(job) != IPP_JSTATE_ABORTED;
  // An aborted job also counts as cancelled in PAPPL.
  if (!context->failed && papplJobGetState(job) == IPP_JSTATE_ABORTED && IsRasterJob(job)) {
    // PAPPL stopped reading the raster and gave no message of its own.
    papplJobSetData(job, context.get());
    Fail(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
         std::string("the raster is unreadable or of an unsupported type (the printer takes ") + RasterTypesOf(job) +
             "; 16-bit pages, and 1-bit Apple raster, are not supported)");
    papplJobSetData(job, nullptr);
  }
  if (ok && context->pages == 0) {
    papplJobSetData(job, context.get());
    Fail(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "the document has no pages");
    papplJobSetData(job, nullptr);
    ok = false;
  }
  if (ok && context->driver->jobOpen() && !context->driver->Finish()) ok = false;
  if (!ok) context->driver->Abort();
  context->driver.reset();
  bool written = std::fflush(context->spool) == 0 && !context->output->failed();
  std::fclose(context->spool);
  context->spool = nullptr;
  if (ok && !written) {
    Fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "cannot write the spool file");
    ok = false;
  }
  std::string error;
  if (ok && !DeliverJob(job, device, context->spoolPath, &error)) {
    Fail(job, papplJobIsCanceled(job) ? PAPPL_JREASON_JOB_CANCELED_BY_USER : PAPPL_JREASON_ABORTED_BY_SYSTEM, error);
    ok = false;
  }
  // PAPPL counts a raster page as it starts reading it, also one it then
  // rejects; the printer gets the spool whole or not at all.
  SetImpressionsCompleted(job, ok ? static_cast<int>(context->pages) : 0);
  // The printer makes the copies from the one transfer.
  int pagesCompleted = ok ? static_cast<int>(context->pages) * context->request.copies : 0;
  SetPagesCompleted(job, pagesCompleted);
  ForgetPagesCompleted(job);
  // PAPPL would lose it at a restart.
  RecordPagesCompleted(job, pagesCompleted);
  if (ok && !MakePreview(job, context->spoolPath, &error))
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "No preview: %s", error.c_str());
  unlink(context->spoolPath.c_str());
  return ok;
}

bool EndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  bool ok = FinishJob(job, options, device);
  KeepQueueOrder(papplJobGetPrinter(job), job);
  return ok;
}

pagecolor_host::PrintScaling ScalingOf(pappl_scaling_t scaling) {
  switch (scaling) {
    case PAPPL_SCALING_AUTO_FIT: return pagecolor_host::PrintScaling::kAutoFit;
    case PAPPL_SCALING_FILL: return pagecolor_host::PrintScaling::kFill;
    case PAPPL_SCALING_FIT: return pagecolor_host::PrintScaling::kFit;
    case PAPPL_SCALING_NONE: return pagecolor_host::PrintScaling::kNone;
    default: return pagecolor_host::PrintScaling::kAuto;
  }
}

// Ascending pages for Ghostscript's page list; empty: every page.
std::string PageList(const pappl_pr_options_t& options) {
  unsigned first = options.first_page > 1 ? options.first_page : 1;
  bool toEnd = options.last_page < first || options.last_page >= 100000;
  if (first == 1 && toEnd) return std::string();
  return std::to_string(first) + "-" + (toEnd ? std::string() : std::to_string(options.last_page));
}

}  // namespace

bool DriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                    const char* deviceId, pappl_pr_driver_data_t* data, ipp_t** attrs, void* context) {
  const Model* model = FindModel(driverName);
  if (model == nullptr) return false;
  data->rstartjob_cb = StartJob;
  data->rstartpage_cb = StartPage;
  data->rwriteline_cb = WriteLine;
  data->rendpage_cb = EndPage;
  data->rendjob_cb = EndJob;
  data->format = kPrinterFormat;
  std::snprintf(data->make_and_model, sizeof data->make_and_model, "%s", model->makeAndModel);
  data->ppm = 20;
  data->ppm_color = model->color ? 20 : 0;
  data->kind = static_cast<pappl_kind_t>(PAPPL_KIND_DOCUMENT | PAPPL_KIND_ENVELOPE);
  data->output_face_up = false;
  // CUPS's conformance tests want one of the four; for images it stands for
  // no orientation asked for (ImageMayTurn).
  data->orient_default = IPP_ORIENT_PORTRAIT;
  data->has_supplies = true;
  data->identify_cb = Identify;
  data->delete_cb = PrinterDeleted;
  data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  if (model->color) {
    data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME;
    data->color_default = PAPPL_COLOR_MODE_AUTO;
    data->raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_SRGB_8;
  } else {
    data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME;
    data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    data->raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  }
  data->content_default = PAPPL_CONTENT_AUTO;
  data->quality_default = IPP_QUALITY_NORMAL;
  data->scaling_default = PAPPL_SCALING_AUTO;
  // Duplex needs printer level 2 or more.
  if (model->printerLevel >= 2) {
    data->duplex = PAPPL_DUPLEX_NORMAL;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE | PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
  } else {
    data->duplex = PAPPL_DUPLEX_NONE;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED;
  }
  data->sides_default = PAPPL_SIDES_ONE_SIDED;
  data->num_resolution = 2;
  data->x_resolution[0] = data->y_resolution[0] = 300;
  data->x_resolution[1] = data->y_resolution[1] = 600;
  data->x_default = data->y_default = 600;
  data->borderless = false;
  data->left_right = kMarginHundredthsMm;
  data->bottom_top = kMarginHundredthsMm;
  data->num_media = static_cast<int>(sizeof kMedia / sizeof kMedia[0]);
  for (int i = 0; i < data->num_media; ++i) data->media[i] = kMedia[i];
  // PAPPL adds 'auto' to media-source-supported itself.
  data->num_source = 0;
  for (const Keyword& source : kMediaSources) {
    if (std::strcmp(source.keyword, "auto") != 0) data->source[data->num_source++] = source.keyword;
  }
  data->num_type = 0;
  for (const Keyword& type : kMediaTypes) {
    if (model->printerLevel >= type.minLevel) data->type[data->num_type++] = type.keyword;
  }
  data->num_bin = 2;
  data->bin[0] = "face-down";
  data->bin[1] = "face-up";
  data->bin_default = 0;

  pappl_media_col_t a4{};
  std::snprintf(a4.size_name, sizeof a4.size_name, "%s", "iso_a4_210x297mm");
  a4.size_width = 21000;
  a4.size_length = 29700;
  a4.left_margin = a4.right_margin = a4.top_margin = a4.bottom_margin = kMarginHundredthsMm;
  std::snprintf(a4.type, sizeof a4.type, "%s", "stationery");
  for (int i = 0; i < data->num_source; ++i) {
    data->media_ready[i] = a4;
    std::snprintf(data->media_ready[i].source, sizeof data->media_ready[i].source, "%s", data->source[i]);
  }
  data->media_default = a4;
  std::snprintf(data->media_default.source, sizeof data->media_default.source, "%s", "auto");

  // Attributes PAPPL leaves to the driver. Colour management is the
  // plug-in host's own, so only 'auto' is offered; overrides change what
  // the printer takes page by page (RequestForPage).
  ipp_t* extra = ippNew();
  ippAddBoolean(extra, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  static const char* const kOverrides[] = {"document-number", "pages"};
  ippAddStrings(extra, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported", 2, nullptr, kOverrides);
  ippAddString(extra, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
  ippAddString(extra, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
  // Sent with duplex only by PAPPL, yet clients read it in any case.
  if (data->duplex == PAPPL_DUPLEX_NONE)
    ippAddString(extra, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr, "normal");
  *attrs = extra;
  return true;
}

const char* AutoAddCallback(const char* deviceInfo, const char* deviceUri, const char* deviceId, void* context) {
  if (deviceId == nullptr) return nullptr;
  cups_option_t* pairs = nullptr;
  int count = papplDeviceParseID(deviceId, &pairs);
  const char* command = cupsGetOption("COMMAND SET", count, pairs);
  if (command == nullptr) command = cupsGetOption("CMD", count, pairs);
  const char* model = cupsGetOption("MODEL", count, pairs);
  if (model == nullptr) model = cupsGetOption("MDL", count, pairs);
  const char* driver = nullptr;
  if (command != nullptr && strcasestr(command, "EJL") != nullptr) {
    driver = model != nullptr && strcasestr(model, "color") != nullptr ? ColorModel().driverName
                                                                       : MonoModel().driverName;
  }
  cupsFreeOptions(count, pairs);
  return driver;
}

namespace {

// What the renderer was made for; a page's overrides may change the rest.
bool SameRaster(const JobSettings& a, const JobSettings& b) {
  return a.widthPixels == b.widthPixels && a.heightLines == b.heightLines && a.xResolution == b.xResolution &&
         a.yResolution == b.yResolution && a.colorMode == b.colorMode;
}

// The resolution PAPPL gives a job of this quality that names none: the
// lowest for draft, the middle one for normal, the highest for high.
unsigned QualityResolution(Quality quality) {
  constexpr size_t kCount = sizeof kResolutions / sizeof kResolutions[0];
  return quality == Quality::kDraft    ? kResolutions[0]
         : quality == Quality::kNormal ? kResolutions[kCount / 2]
                                       : kResolutions[kCount - 1];
}

// What reads a document's pages: Ghostscript for PDF and PostScript, the
// hosts' image readers for JPEG and PNG; a JPEG's CMYK then reaches the
// printer's planes by the colour rule as in pagecolor-print.
enum class DocumentKind { kGhostscript, kJpeg, kPng };

// An image's size checked against PAPPL's image limit before it is read.
bool CheckImageSize(pappl_job_t* job, const char* what, uint64_t width, uint64_t height, int channels) {
  int maxWidth = 0, maxHeight = 0;
  size_t maxSize = papplSystemGetMaxImageSize(papplPrinterGetSystem(papplJobGetPrinter(job)), &maxWidth, &maxHeight);
  if (width >= 1 && height >= 1 && width <= static_cast<uint64_t>(maxWidth) &&
      height <= static_cast<uint64_t>(maxHeight) && width * height * static_cast<uint64_t>(channels) <= maxSize)
    return true;
  Fail(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
       std::string("the ") + what + " image of " + std::to_string(width) + "x" + std::to_string(height) +
           " pixels is too large to print (at most " + std::to_string(maxWidth) + "x" + std::to_string(maxHeight) +
           ")");
  return false;
}

// A JPEG's header, checked before any decoder allocates for it: too large
// or unreadable is refused with a reason. Grey images print on one plane
// under print-color-mode auto.
bool CheckJpeg(pappl_job_t* job, const char* filename, IppRequest* request) {
  JpegFrame frame;
  std::string error;
  if (!ReadJpegFrame(filename, &frame, &error)) {
    Fail(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "cannot read the JPEG image: " + error);
    return false;
  }
  if (!CheckImageSize(job, "JPEG", frame.width, frame.height, frame.components > 0 ? frame.components : 1))
    return false;
  if (request->autoColor) request->monochrome = frame.components == 1;
  return true;
}

// The same for a PNG's header.
bool CheckPng(pappl_job_t* job, const char* filename, IppRequest* request) {
  PngHeader header;
  std::string error;
  if (!ReadPngHeader(filename, &header, &error)) {
    Fail(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "cannot read the PNG image: " + error);
    return false;
  }
  if (!CheckImageSize(job, "PNG", header.width, header.height, header.color ? 3 : 1)) return false;
  if (request->autoColor) request->monochrome = !header.color;
  return true;
}

// Whether an image across the sheet may be turned to fit it: a job that
// names no orientation-requested, under the printers' default portrait
// (which they report only because IPP wants a default), or names none.
bool ImageMayTurn(pappl_job_t* job, ipp_orient_t orientation) {
  if (ipp_attribute_t* attr = papplJobGetAttribute(job, "orientation-requested"))
    return ippGetInteger(attr, 0) == IPP_ORIENT_NONE;
  return orientation == IPP_ORIENT_PORTRAIT || orientation == IPP_ORIENT_NONE;
}

bool PrintDocument(pappl_job_t* job, pappl_device_t* device, DocumentKind kind) {
  // A job canceled before it started has lost its document already.
  const char* filename = papplJobGetFilename(job);
  const char* format = papplJobGetFormat(job);
  if (filename == nullptr || format == nullptr || papplJobIsCanceled(job)) return false;
  ClaimJobOrLeave(job);
  const Model& model = ModelOf(job);
  pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 0, model.color);
  if (options == nullptr) {
    Fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "not enough memory for the job options");
    return false;
  }
  IppRequest request = RequestFor(job, *options);
  if ((kind == DocumentKind::kJpeg && !CheckJpeg(job, filename, &request)) ||
      (kind == DocumentKind::kPng && !CheckPng(job, filename, &request))) {
    papplJobDeletePrintOptions(options);
    return false;
  }
  DocumentPaper paper;
  paper.widthPoints = options->media.size_width * 72.0 / 2540.0;
  paper.heightPoints = options->media.size_length * 72.0 / 2540.0;
  paper.xResolution = static_cast<unsigned>(options->printer_resolution[0]);
  paper.yResolution = static_cast<unsigned>(options->printer_resolution[1]);
  paper.landscape = options->orientation_requested == IPP_ORIENT_LANDSCAPE ||
                    options->orientation_requested == IPP_ORIENT_REVERSE_LANDSCAPE;
  JobSettings settings;
  int32_t paperWidth = 0, paperHeight = 0;
  std::string error;
  if (!DocumentSettings(paper, request, &settings, &paperWidth, &paperHeight, &error)) {
    Fail(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, error);
    papplJobDeletePrintOptions(options);
    return false;
  }
  const bool reversed = options->orientation_requested == IPP_ORIENT_REVERSE_LANDSCAPE ||
                        options->orientation_requested == IPP_ORIENT_REVERSE_PORTRAIT;
  pagecolor_host::GhostscriptRequest render = pagecolor_host::RequestForJob(
      filename, settings, paperWidth, paperHeight, ScalingOf(options->print_scaling), reversed);
  render.pageList = PageList(*options);
  unsigned firstPage = options->first_page > 1 ? options->first_page : 1;
  bool namedResolution = papplJobGetAttribute(job, "printer-resolution") != nullptr;
  if (kind == DocumentKind::kGhostscript && request.autoColor &&
      DocumentIsGray(render, [job] { return papplJobIsCanceled(job); })) {
    request.monochrome = true;
    if (!DocumentSettings(paper, request, &settings, &paperWidth, &paperHeight, &error)) {
      Fail(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, error);
      papplJobDeletePrintOptions(options);
      return false;
    }
    std::string pageList = render.pageList;
    render = pagecolor_host::RequestForJob(filename, settings, paperWidth, paperHeight,
                                           ScalingOf(options->print_scaling), reversed);
    render.pageList = pageList;
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "print-color-mode auto: every page is grey, printing in monochrome.");
  }

  std::unique_ptr<pagecolor_host::PageSource> source;
  if (kind == DocumentKind::kGhostscript) source = std::make_unique<pagecolor_host::GhostscriptPages>(render);
  pagecolor_host::PageRenderer renderer(settings, render.scaling);
  renderer.SetPaper(paperWidth, paperHeight);
  // Images have no orientation of their own (Ghostscript's pages come
  // placed): one across the sheet is turned to fit it when none is asked for.
  renderer.SetMayTurn(ImageMayTurn(job, options->orientation_requested));
  renderer.SetReversed(reversed);
  bool started = false, ok = true;
  unsigned page = 0;
  std::string sinkError;
  pagecolor_host::LineSink sink = [&](const uint8_t* lines, int32_t count) {
    if (papplJobIsCanceled(job)) return false;
    if (Context(job)->driver->WriteLines(lines, count)) return true;
    sinkError = "cannot write the spool file";
    return false;
  };
  try {
    if (!source)
      source = kind == DocumentKind::kPng ? pagecolor_print::OpenPng(filename) : pagecolor_print::OpenJpeg(filename);
    pagecolor_host::PageSource& pages = *source;
    pagecolor_host::PageInfo info;
    while (ok && pages.NextPage(&info)) {
      if (papplJobIsCanceled(job)) break;
      if (!started) {
        if (!StartClaimedJob(job, options, device)) {
          ok = false;
          break;
        }
        started = true;
      }
      JobContext* running = Context(job);
      pagecolor_host::Job& driver = *running->driver;
      ++page;
      // The page's own overrides, as StartPage applies them to raster pages.
      JobSettings pageSettings;
      int32_t pageWidth = 0, pageHeight = 0;
      int documentPage = static_cast<int>(firstPage + page - 1);
      IppRequest pageRequest = RequestForPage(request, running->overrides, documentPage);
      if (!DocumentSettings(paper, pageRequest, &pageSettings, &pageWidth, &pageHeight, &error)) {
        Fail(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, "page " + std::to_string(documentPage) + ": " + error);
        ok = false;
        break;
      }
      // Ghostscript renders every page at the job's resolution and colour;
      // without a printer-resolution the quality chose that resolution.
      bool otherResolution = !namedResolution && pageRequest.quality != request.quality &&
                             QualityResolution(pageRequest.quality) != paper.xResolution;
      if (otherResolution || !SameRaster(pageSettings, settings)) {
        Fail(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
             "page " + std::to_string(documentPage) +
                 ": its print-quality override changes the resolution, which PDF and PostScript pages cannot");
        ok = false;
        break;
      }
      if (driver.jobOpen() && !pagecolor_host::SameJob(pageSettings, running->settings) && !driver.Finish()) {
        Fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, "cannot write the spool file");
        ok = false;
        break;
      }
      if (!driver.jobOpen()) {
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "pagecolor job: %s",
                    pagecolor_host::DescribeSettings(pageSettings).c_str());
        if (!driver.Start(running->output->stream(), papplJobGetName(job), pageSettings)) {
          Fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
               running->output->failed() ? "cannot write the spool file" : "the plug-in could not start the job");
          ok = false;
          break;
        }
        running->settings = pageSettings;
      }
      if (!driver.StartPage() || !renderer.RenderPage(pages, info, sink) || !driver.EndPage()) {
        if (!papplJobIsCanceled(job))
          Fail(job, PAPPL_JREASON_ABORTED_BY_SYSTEM,
               sinkError.empty() ? "the plug-in refused page " + std::to_string(page) : sinkError);
        ok = false;
        break;
      }
      ++running->pages;
      papplJobSetImpressionsCompleted(job, 1);
    }
  } catch (const pagecolor_host::InputError& failure) {
    // gs renders no page of a PDF locked with a user password, and says so.
    if (std::strstr(failure.what(), "requires a password") != nullptr)
      Fail(job, PAPPL_JREASON_DOCUMENT_PASSWORD_ERROR, "the document needs a password to be opened");
    else if (!papplJobIsCanceled(job))
      Fail(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, failure.what());
    ok = false;
  }
  if ((!ok || papplJobIsCanceled(job)) && source) source->Cancel();
  if (ok && page == 0 && !papplJobIsCanceled(job)) {
    Fail(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "the document has no pages");
    ok = false;
  }
  if (started) ok = EndJob(job, options, device) && ok;
  if (ok) papplJobSetImpressions(job, static_cast<int>(page));
  papplJobDeletePrintOptions(options);
  return ok;
}

}  // namespace

bool PrintDocumentCallback(pappl_job_t* job, pappl_device_t* device, void* context) {
  bool ok = PrintDocument(job, device, DocumentKind::kGhostscript);
  // Also for a job that failed before it reached EndJob.
  KeepQueueOrder(papplJobGetPrinter(job), job);
  return ok;
}

bool PrintJpegCallback(pappl_job_t* job, pappl_device_t* device, void* context) {
  bool ok = PrintDocument(job, device, DocumentKind::kJpeg);
  // Also for a job that failed before it reached EndJob.
  KeepQueueOrder(papplJobGetPrinter(job), job);
  return ok;
}

bool PrintPngCallback(pappl_job_t* job, pappl_device_t* device, void* context) {
  bool ok = PrintDocument(job, device, DocumentKind::kPng);
  // Also for a job that failed before it reached EndJob.
  KeepQueueOrder(papplJobGetPrinter(job), job);
  return ok;
}

bool UnknownFormatCallback(pappl_job_t* job, pappl_device_t* device, void* context) {
  // PAPPL would abort the job with no reason a client can show.
  Fail(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
       "the document's format is not recognised (the printer takes PDF, PostScript, JPEG, PNG, PWG raster "
       "and Apple raster)");
  KeepQueueOrder(papplJobGetPrinter(job), job);
  return false;
}

bool DeviceStatusTimer(pappl_system_t* system, void* context) {
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t* printer, void*) {
        bool processing = HasJobIn(printer, IPP_JSTATE_PROCESSING);
        // PAPPL stops a printer whose device it cannot open for a job and
        // keeps trying; the job waits.
        bool offline = WaitingForDevice(printer) || (processing && papplPrinterGetState(printer) == IPP_PSTATE_STOPPED);
        bool shown = (papplPrinterGetReasons(printer) & PAPPL_PREASON_OFFLINE) != 0;
        if (offline != shown)
          papplPrinterSetReasons(printer, offline ? PAPPL_PREASON_OFFLINE : PAPPL_PREASON_NONE,
                                 offline ? PAPPL_PREASON_NONE : PAPPL_PREASON_OFFLINE);
        // A job that ended without reaching the driver gives its turn here.
        KeepQueueOrder(printer, nullptr);
      },
      nullptr);
  return true;
}

bool StartLoadedJobs(pappl_system_t* system, void* context) {
  RestoreQueueOrder(system);
  // PAPPL 1.3.1 looks for jobs to print only when one arrives or ends, so
  // jobs loaded with the state would wait for the next one; an idle
  // printer with pending jobs is resumed, which looks again.
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t* printer, void*) {
        if (papplPrinterGetState(printer) != IPP_PSTATE_IDLE) return;
        if (HasJobIn(printer, IPP_JSTATE_PENDING)) papplPrinterResume(printer);
      },
      nullptr);
  return false;  // once
}

std::string IdentifyNotice(pappl_printer_t* printer) {
  std::lock_guard<std::mutex> lock(gIdentifyMutex);
  auto it = gIdentify.find(printer);
  if (it == gIdentify.end() || time(nullptr) - it->second.when > kIdentifyShownSeconds) return "";
  char when[32];
  struct tm local;
  localtime_r(&it->second.when, &local);
  std::strftime(when, sizeof when, "%H:%M:%S", &local);
  return std::string("Identify-Printer requested at ") + when +
         (it->second.message.empty() ? "" : ": " + it->second.message);
}

void PrinterCreated(pappl_printer_t* printer, void* context) {
  AddPreviewPage(printer);
  // Toner levels are not reported over AppSocket: unknown (-1).
  static const struct {
    pappl_supply_color_t color;
    const char* description;
  } kToners[] = {{PAPPL_SUPPLY_COLOR_BLACK, "Black Toner"},
                 {PAPPL_SUPPLY_COLOR_CYAN, "Cyan Toner"},
                 {PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta Toner"},
                 {PAPPL_SUPPLY_COLOR_YELLOW, "Yellow Toner"}};
  const Model* model = FindModel(papplPrinterGetDriverName(printer));
  int count = model != nullptr && model->color ? 4 : 1;
  pappl_supply_t supplies[4] = {};
  for (int i = 0; i < count; ++i) {
    supplies[i].color = kToners[i].color;
    std::snprintf(supplies[i].description, sizeof supplies[i].description, "%s", kToners[i].description);
    supplies[i].is_consumed = true;
    supplies[i].level = -1;
    supplies[i].type = PAPPL_SUPPLY_TYPE_TONER;
  }
  papplPrinterSetSupplies(printer, count, supplies);
}

}  // namespace pagecolor_app
