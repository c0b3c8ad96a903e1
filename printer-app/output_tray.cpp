// The per-bin printer-output-tray value declared in output_tray.h.
#include "output_tray.h"

namespace pagecolor_app {
namespace {

// The value of KEY=...; in a semicolon-separated list; npos when absent.
struct Field {
  size_t start = std::string_view::npos, length = 0;
};

Field FindField(std::string_view value, std::string_view key) {
  size_t at = 0;
  while (at < value.size()) {
    size_t end = value.find(';', at);
    if (end == std::string_view::npos) end = value.size();
    std::string_view item = value.substr(at, end - at);
    if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=') {
      return Field{at + key.size() + 1, end - at - key.size() - 1};
    }
    at = end + 1;
  }
  return Field{};
}

// Sets KEY's value in place, or appends KEY=VALUE; when it is missing.
void SetField(std::string* value, std::string_view key, std::string_view text) {
  Field field = FindField(*value, key);
  if (field.start != std::string_view::npos) {
    value->replace(field.start, field.length, text);
    return;
  }
  if (!value->empty() && value->back() != ';') value->push_back(';');
  value->append(key).append("=").append(text).append(";");
}

}  // namespace

std::string OutputTrayValue(std::string_view value) {
  std::string result(value);
  Field name = FindField(value, "name");
  if (name.start == std::string_view::npos) return result;
  std::string_view bin = value.substr(name.start, name.length);
  bool faceUp = bin == "face-up";
  if (!faceUp && bin != "face-down") return result;
  SetField(&result, "stackingorder", faceUp ? "lastToFirst" : "firstToLast");
  SetField(&result, "pagedelivery", faceUp ? "faceUp" : "faceDown");
  return result;
}

}  // namespace pagecolor_app
