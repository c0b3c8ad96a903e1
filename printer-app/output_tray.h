// printer-output-tray values as each bin delivers. PAPPL 1.3.1 builds the
// attribute from one flag of the driver (output_face_up), so the face-up
// bin was reported as delivering face down. output_tray_guard.cpp stands in
// front of the calls that store the attribute's values and passes each one
// through here.
#ifndef PAGECOLOR_APP_OUTPUT_TRAY_H
#define PAGECOLOR_APP_OUTPUT_TRAY_H

#include <string>
#include <string_view>

namespace pagecolor_app {

// The value with stackingorder and pagedelivery of the bin it names: the
// face-up bin delivers faceUp, last to first; the face-down bin faceDown,
// first to last. A value naming another bin, or none, is returned as it is.
std::string OutputTrayValue(std::string_view value);

}  // namespace pagecolor_app

#endif
