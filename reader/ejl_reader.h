// The EJL frame of a job: the header (job name, page language, the job
// options in their fixed order, each with what it asks for) and the
// trailer. The options the page setup must agree with are kept as facts.
#ifndef PAGECOLOR_READER_EJL_READER_H
#define PAGECOLOR_READER_EJL_READER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "reader/cursor.h"

namespace pagecolor::reader {

// One EJL job option as sent, e.g. "DX=ON BD=LE", and what it asks for.
struct EjlOption {
  size_t offset = 0;
  std::string text;
  std::string meaning;
};

// What the page setup is checked against; offsets are of the option's
// leading space.
struct EjlFacts {
  bool hasDx = false;
  bool hasRi = false;
  bool hasQt = false;
  size_t dxOffset = 0;
  size_t qtOffset = 0;
  size_t riOffset = 0;
  bool fine = false;      // RS=FN
  std::string paperName;  // empty: no PS
  std::string media;      // PK value
  bool hasFace = false;   // FC after PK
};

struct EjlHeader {
  std::string name;
  std::vector<EjlOption> options;
  EjlFacts facts;
};

// The literal a job starts with, so that a file of several jobs can be told
// from trailing bytes.
extern const std::string_view kEjlOpening;

bool ReadEjlHeader(Cursor& cursor, EjlHeader* header);
bool ReadEjlTrailer(Cursor& cursor);

}  // namespace pagecolor::reader

#endif
