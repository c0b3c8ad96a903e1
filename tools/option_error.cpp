// getopt_long reports a refused long option through optopt only as the
// option's value, which for a long option with a short form is that short
// letter; the typed argument says which one the user meant.
#include "option_error.h"

#include <vector>

namespace pagecolor_tools {

std::string OptionError(int code, const std::string& typed, const option* longOptions) {
  const bool isLong = typed.size() > 2 && typed.compare(0, 2, "--") == 0;
  if (!isLong && optopt == 0) return "unknown option " + typed;
  if (!isLong) {
    const std::string name = std::string("-") + static_cast<char>(optopt);
    return code == ':' ? "option " + name + " needs a value" : "unknown option " + name;
  }
  const std::string name = typed.substr(2, typed.find('=') - 2);
  if (name.empty()) return "unknown option " + typed;
  std::vector<std::string> fits;
  for (const option* o = longOptions; o->name != nullptr; ++o) {
    const std::string candidate = o->name;
    if (candidate == name) {
      fits.assign(1, candidate);
      break;
    }
    if (candidate.compare(0, name.size(), name) == 0) fits.push_back(candidate);
  }
  if (fits.empty()) return "unknown option --" + name;
  if (fits.size() > 1) {
    std::string list;
    for (const std::string& fit : fits) list += (list.empty() ? "--" : ", --") + fit;
    return "option --" + name + " is ambiguous (" + list + ")";
  }
  if (code == ':') return "option --" + fits[0] + " needs a value";
  return "option --" + fits[0] + " takes no value";
}

}  // namespace pagecolor_tools
