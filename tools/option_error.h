// The usage error for what getopt_long refused (with opterr = 0 and ':'
// first in the short options), naming the option as it was typed: an
// unknown option, an abbreviation that fits several long options, a value
// given to an option that takes none, or a missing value.
#ifndef PAGECOLOR_TOOLS_OPTION_ERROR_H
#define PAGECOLOR_TOOLS_OPTION_ERROR_H

#include <getopt.h>

#include <string>

namespace pagecolor_tools {

// code is what getopt_long returned ('?' or ':'), typed the argument it was
// reading (argv[optind - 1] just after the call), longOptions its table.
std::string OptionError(int code, const std::string& typed, const option* longOptions);

}  // namespace pagecolor_tools

#endif
