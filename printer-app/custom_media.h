// Paper sizes named by a keyword that carries its size
// (media=custom_100x150mm_100x150mm, om_small-photo_100x150mm, which the
// web interface's media page makes of a custom size it is given). PAPPL
// 1.3.1 checks a job's media keyword, and media-col's media-size-name,
// against media-supported, where a custom size appears only as its range
// (custom_min_..., custom_max_...); so it drops every such keyword and
// prints on the default paper. media_supported_guard.cpp stands in front
// of that check with this test; a size outside the printers' range then
// reaches the job and is refused there with a reason.
#ifndef PAGECOLOR_APP_CUSTOM_MEDIA_H
#define PAGECOLOR_APP_CUSTOM_MEDIA_H

namespace pagecolor_app {

// True for CLASS_NAME_WxHin or _WxHmm with positive sizes; false for the
// range names (custom_min_, roll_max_, ...), which no job can ask for.
bool IsSizedMediaKeyword(const char* keyword);

}  // namespace pagecolor_app

#endif
