/*
 * pagecolor: a printer-driver plug-in that turns finished raster pages into
 * the byte stream of ESC/Page-Color page printers framed in EJL.
 *
 * Calling order. A host loads the library and calls InitializeDriver once to
 * obtain the DriverFactory. For each job it calls CreateDriver, then
 * StartJob; for every page StartPage, any number of WriteLines and EndPage;
 * then EndJob (with abort set when the job is abandoned) and, at any time
 * after CreateDriver, DestroyDriver. A driver may run further jobs one after
 * another. Calls out of this order are refused with false and change nothing.
 *
 * Ownership. The driver owns its band buffers and, for turned pages, one
 * whole-page buffer: both are allocated by StartJob and released by EndJob,
 * by a failing StartJob or by DestroyDriver. Nothing is allocated after
 * StartJob. The OutputStream, the job name, the JobSettings record and the
 * raster lines belong to the host: the name and the settings are read only
 * during StartJob, the lines only during the WriteLines call that passes
 * them, and the stream must stay usable from StartJob until EndJob returns.
 *
 * Binding. Every object begins with a pointer to its operation table and
 * every operation takes the object first. The tables are laid out and called
 * like the virtual-function table of a C++ class without base class and
 * without virtual destructor, with the operations in the order below: a C++
 * host may declare DriverFactory, PageDriver and its OutputStream as abstract
 * classes with pure virtual functions in that order and call through them.
 * On 32-bit x86 Windows every operation uses thiscall (object in ECX, callee
 * pops the stack arguments); elsewhere the ordinary C convention with the
 * object as first argument. InitializeDriver itself is a plain C (cdecl)
 * function exported under exactly that name.
 *
 * Threads. The plug-in starts none and takes no locks. One driver is used by
 * one thread at a time; separate drivers may run on separate threads.
 */
#ifndef PAGECOLOR_H
#define PAGECOLOR_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#  if defined(PAGECOLOR_BUILDING)
#    define PAGECOLOR_EXPORT __declspec(dllexport)
#  else
#    define PAGECOLOR_EXPORT __declspec(dllimport)
#  endif
#elif defined(PAGECOLOR_BUILDING)
#  define PAGECOLOR_EXPORT __attribute__((visibility("default")))
#else
#  define PAGECOLOR_EXPORT
#endif

/* The calling convention of every operation in the three tables. */
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#  if defined(_MSC_VER)
#    define PAGECOLOR_CALL __thiscall
#  else
#    define PAGECOLOR_CALL __attribute__((thiscall))
#  endif
#else
#  define PAGECOLOR_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The host's description of one job: fourteen int32 fields, then three
 * one-byte flags (a flag is set when its byte is nonzero). The plug-in reads
 * nothing after rasterAttribute, so the host's record may end there or carry
 * fields of its own behind it. No value fails a job: out-of-range options
 * fall back to fixed values. Only widthPixels or heightLines below 1, or a
 * raster too large to buffer, make StartJob fail.
 */
typedef struct JobSettings {
  int32_t printerLevel;          /* 0..3, more acts as 3: gates options and command variants */
  int32_t duplexMode;            /* 0 off, 1 short-edge binding, 2 long-edge binding */
  int32_t orientation;           /* 0: raster lines along the paper's short edge; nonzero: long edge */
  int32_t paperCode;             /* 13..99 named paper; 0 or less: custom size from the raster */
  int32_t mediaType;             /* 0..13 (12, 13 only at level 3 or more) */
  int32_t widthPixels;           /* pixels per raster line, 1 or more */
  int32_t heightLines;           /* raster lines per page, 1 or more */
  int32_t xResolution;           /* 600 or another: only the custom-size width margin */
  int32_t yResolution;           /* 600 or another */
  int32_t colorMode;             /* 0 mono 1-bit, 1 gray 8-bit, 2 gray 8-bit compressed,
                                    3 CMYK 1-bit, 4 CMYK 8-bit, 5 CMYK 8-bit compressed */
  int32_t paperSource;           /* 0 automatic, 1..4 tray */
  int32_t outputFace;            /* 1 face down, 0 face up */
  int32_t resolutionImprovement; /* 0 on, 1 off */
  int32_t copies;                /* 1 or more */
  uint8_t collate;
  uint8_t tonerSave;
  uint8_t rasterAttribute;
} JobSettings;

typedef struct OutputStream OutputStream;
typedef struct PageDriver PageDriver;
typedef struct DriverFactory DriverFactory;

/*
 * The host's byte sink. The plug-in calls only Write and Flush, the fourth
 * and fifth operations; the first three are the host's own.
 */
typedef struct OutputStreamOps {
  void (*hostOperation0)(void);
  void (*hostOperation1)(void);
  void (*hostOperation2)(void);
  /* Takes length bytes as the next part of the job. data is valid only
     during the call. Returns nonzero on success, 0 on failure; the first
     failure ends the plug-in operation in progress, nothing is retried. */
  int32_t(PAGECOLOR_CALL* Write)(OutputStream* self, const uint8_t* data, int32_t length);
  /* Called once, at the end of a job that ended normally; its result is
     the result of EndJob. */
  int32_t(PAGECOLOR_CALL* Flush)(OutputStream* self);
} OutputStreamOps;

struct OutputStream {
  const OutputStreamOps* ops;
};

/* A driver for one job at a time. Every operation returns true (1) on
   success and false (0) on failure. */
typedef struct PageDriverOps {
  /* Derives the raster geometry, allocates the buffers, then writes the EJL
     job header (three writes) and the page setup (one write). On false the
     driver holds no buffer and is idle; when allocation failed nothing was
     written. jobName may be null or empty ("Kelbrin Job" is used). */
  bool(PAGECOLOR_CALL* StartJob)(PageDriver* self, OutputStream* output, const char* jobName,
                                 const JobSettings* settings);
  /* Without abort: writes the printer reset and the EJL trailer, then calls
     Flush and returns its result; refused while a page is open. With abort:
     writes nothing and returns true. Both release the buffers. settings is
     not read. */
  bool(PAGECOLOR_CALL* EndJob)(PageDriver* self, bool abort, const JobSettings* settings);
  /* Starts a page of heightLines lines; writes nothing. */
  bool(PAGECOLOR_CALL* StartPage)(PageDriver* self);
  /* Without abort: completes a short page with blank lines, sends its last
     band and ejects it with a form feed. With abort: writes nothing and
     returns true. The page is closed either way. */
  bool(PAGECOLOR_CALL* EndPage)(PageDriver* self, bool abort);
  /* Takes count lines, each planes rows of srcStride bytes (plane 0
     first); lines null stands for count blank lines. Every band completed by
     these lines is written before the call returns. False when a write
     failed (the page is lost; end it with abort), when count is negative or
     would take the page past heightLines (nothing taken), or after an
     earlier band of the page failed. */
  bool(PAGECOLOR_CALL* WriteLines)(PageDriver* self, const uint8_t* lines, int32_t count);
} PageDriverOps;

struct PageDriver {
  const PageDriverOps* ops;
};

typedef struct DriverFactoryOps {
  /* A new idle driver, or null when memory is exhausted. */
  PageDriver*(PAGECOLOR_CALL* CreateDriver)(DriverFactory* self);
  /* Releases the driver's buffers and the driver; writes nothing, never
     flushes. driver may be null. */
  void(PAGECOLOR_CALL* DestroyDriver)(DriverFactory* self, PageDriver* driver);
} DriverFactoryOps;

struct DriverFactory {
  const DriverFactoryOps* ops;
};

/* Stores the address of the library's one DriverFactory in *slot and
   returns slot (null when slot is null). Allocates nothing; every call
   yields the same factory. */
PAGECOLOR_EXPORT DriverFactory** InitializeDriver(DriverFactory** slot);

typedef DriverFactory** (*InitializeDriverFunction)(DriverFactory** slot);

/*
 * Raster geometry, for hosts that lay out lines themselves. One-bit modes
 * (colorMode 0 and 3) pack eight pixels to a byte, most significant bit
 * leftmost, each row padded to whole 32-bit words; the other modes take one
 * byte per pixel and plane, 0 meaning no ink.
 */
#define PAGECOLOR_PLANES(colorMode) ((colorMode) >= 3 ? 4 : 1)
#define PAGECOLOR_ONE_BIT(colorMode) ((colorMode) == 0 || (colorMode) == 3)
#define PAGECOLOR_SRC_STRIDE(colorMode, widthPixels)                                     \
  (PAGECOLOR_ONE_BIT(colorMode) ? (int32_t)(((((int64_t)(widthPixels)) + 31) / 8) & ~3) \
                                : (int32_t)(widthPixels))

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(int32_t) == 4, "int32 fields");
static_assert(offsetof(JobSettings, printerLevel) == 0, "JobSettings layout");
static_assert(offsetof(JobSettings, duplexMode) == 4, "JobSettings layout");
static_assert(offsetof(JobSettings, orientation) == 8, "JobSettings layout");
static_assert(offsetof(JobSettings, paperCode) == 12, "JobSettings layout");
static_assert(offsetof(JobSettings, mediaType) == 16, "JobSettings layout");
static_assert(offsetof(JobSettings, widthPixels) == 20, "JobSettings layout");
static_assert(offsetof(JobSettings, heightLines) == 24, "JobSettings layout");
static_assert(offsetof(JobSettings, xResolution) == 28, "JobSettings layout");
static_assert(offsetof(JobSettings, yResolution) == 32, "JobSettings layout");
static_assert(offsetof(JobSettings, colorMode) == 36, "JobSettings layout");
static_assert(offsetof(JobSettings, paperSource) == 40, "JobSettings layout");
static_assert(offsetof(JobSettings, outputFace) == 44, "JobSettings layout");
static_assert(offsetof(JobSettings, resolutionImprovement) == 48, "JobSettings layout");
static_assert(offsetof(JobSettings, copies) == 52, "JobSettings layout");
static_assert(offsetof(JobSettings, collate) == 56, "JobSettings layout");
static_assert(offsetof(JobSettings, tonerSave) == 57, "JobSettings layout");
static_assert(offsetof(JobSettings, rasterAttribute) == 58, "JobSettings layout");
static_assert(sizeof(bool) == 1, "one-byte results");
static_assert(offsetof(OutputStreamOps, Write) == 3 * sizeof(void*), "Write is the fourth operation");
static_assert(offsetof(OutputStreamOps, Flush) == 4 * sizeof(void*), "Flush is the fifth operation");
static_assert(offsetof(PageDriverOps, WriteLines) == 4 * sizeof(void*), "PageDriver table order");
static_assert(offsetof(DriverFactoryOps, DestroyDriver) == sizeof(void*), "DriverFactory table order");
#else
_Static_assert(offsetof(JobSettings, collate) == 56, "JobSettings layout");
_Static_assert(offsetof(JobSettings, rasterAttribute) == 58, "JobSettings layout");
_Static_assert(sizeof(bool) == 1, "one-byte results");
#endif

#endif /* PAGECOLOR_H */
