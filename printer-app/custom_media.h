// Custom paper sizes named by keyword (media=custom_100x150mm_100x150mm).
// PAPPL 1.3.1 checks a job's media keyword, and media-col's
// media-size-name, against media-supported, where a custom size appears
// only as its range (custom_min_..., custom_max_...); so it drops every
// custom keyword and prints on the default paper. media_supported_guard.cpp
// stands in front of that check with this test; a size outside the
// printers' range then reaches the job and is refused there with a reason.
#ifndef PAGECOLOR_APP_CUSTOM_MEDIA_H
#define PAGECOLOR_APP_CUSTOM_MEDIA_H

namespace pagecolor_app {

// True for custom_NAME_WxHin or _WxHmm with positive sizes; false for the
// range names custom_min_ and custom_max_, which no job can ask for.
bool IsCustomMediaKeyword(const char* keyword);

}  // namespace pagecolor_app

#endif
