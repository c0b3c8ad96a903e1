/*
 * Answers questions about paper codes and names from one constant table, scanned from the top.
 * Lookups by code share Find, and its null for an unlisted code becomes null, -1 or the A4
 * fallback, depending on the question.
 */
#include "reader/paper_names.h"

namespace pagecolor::reader {
namespace {

struct PaperName {
  int32_t code;
  const char* name;
  int feedFlag;
};

constexpr PaperName kPaperNames[] = {
    {13, "A3", 1},  {14, "A4", 0},  {15, "A5", 0},  {24, "B4", 1},     {25, "B5", 0},
    {30, "LT", 0},  {31, "HLT", 0}, {32, "LGL", 1}, {33, "EXE", 0},    {34, "GLG", 1},
    {35, "GLT", 0}, {36, "B", 1},   {37, "F4", 1},  {75, "A3WIDE", 1}, {80, "MON", 0},
    {81, "C10", 0}, {90, "DL", 0},  {91, "C5", 1},  {92, "C6", 0},     {99, "IB5", 0},
};

const PaperName* Find(int32_t code) {
  for (const PaperName& p : kPaperNames) {
    if (p.code == code) return &p;
  }
  return nullptr;
}

}  // namespace

const char* PaperNameOf(int32_t code) {
  const PaperName* p = Find(code);
  return p ? p->name : nullptr;
}

const char* EjlPaperNameOf(int32_t code) {
  // The range is tested before the fallback, so 12 and 100 give null, while 20, unlisted but
  // inside, gives A4.
  if (code < 13 || code > 99) return nullptr;
  const char* name = PaperNameOf(code);
  return name ? name : "A4";
}

bool IsKnownPaperName(std::string_view name) {
  for (const PaperName& p : kPaperNames) {
    if (name == p.name) return true;
  }
  return false;
}

int FeedFlagOf(int32_t code) {
  const PaperName* p = Find(code);
  return p ? p->feedFlag : -1;
}

}  // namespace pagecolor::reader
