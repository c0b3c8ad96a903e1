// What PAPPL 1.3.1 does not tell the driver about a client's raster.
//
// PAPPL reads a raster stream's lines itself and, when a read fails (the
// stream ends inside a page), ends the page there and completes the job,
// the rest of the page white: the driver's callbacks are not told.
// raster_read_guard.cpp stands in front of the libcups calls PAPPL reads
// with and records each line read for the calling thread, which is the
// one that runs the driver's page callbacks.
//
// PAPPL also reads a chunked request body past its end, where libcups
// waits for a next chunk that never comes, until the client gives up (60 s
// in ipptool); the guard ends the stream where the body ends.
#ifndef PAGECOLOR_APP_RASTER_READ_H
#define PAGECOLOR_APP_RASTER_READ_H

namespace pagecolor_app {

// A new page begins on this thread: no line read yet.
void StartRasterPage();

// A line read of the page on this thread, successful or not.
void NoteRasterLine(bool read);

// Whether a line read of this thread's page failed since StartRasterPage;
// *linesRead: how many lines were read before.
bool RasterPageCut(unsigned* linesRead);

}  // namespace pagecolor_app

#endif
