/*
 * Searches one constant table by paper code; the EJL name lookup adds a range check and a
 * fallback.
 */
#include "commands/paper_table.h"

namespace pagecolor {
namespace {

// Order is free, but a repeated code would be shadowed by its first entry.
constexpr Paper kPapers[] = {
    {13, "A3", true},      {14, "A4", false},  {15, "A5", false},  {24, "B4", true},
    {25, "B5", false},     {30, "LT", false},  {31, "HLT", false}, {32, "LGL", true},
    {33, "EXE", false},    {34, "GLG", true},  {35, "GLT", false}, {36, "B", true},
    {37, "F4", true},      {75, "A3WIDE", true}, {80, "MON", false}, {81, "C10", false},
    {90, "DL", false},     {91, "C5", true},   {92, "C6", false},  {99, "IB5", false},
};

}  // namespace

const Paper* FindPaper(int32_t paperCode) {
  for (const Paper& paper : kPapers)
    if (paper.paperCode == paperCode) return &paper;
  return nullptr;
}

const char* EjlPaperName(int32_t paperCode) {
  // Without this check code 0, a custom size in the page setup, would be named A4, as 26 is.
  if (paperCode < 13 || paperCode > 99) return nullptr;
  const Paper* paper = FindPaper(paperCode);
  return paper ? paper->ejlName : "A4";
}

}  // namespace pagecolor
