// The named papers the printer knows: the code the page setup sends, the
// name the EJL header sends, and the edge the printer feeds first, which
// decides whether a page is turned.
#ifndef PAGECOLOR_COMMANDS_PAPER_TABLE_H
#define PAGECOLOR_COMMANDS_PAPER_TABLE_H

#include <cstdint>

namespace pagecolor {

struct Paper {
  int32_t paperCode;
  const char* ejlName;
  // The printer's lines run along the paper's short edge (it feeds the long
  // edge first).
  bool linesAlongShortEdge;
};

// The paper of a code, or null for a code the table lacks.
const Paper* FindPaper(int32_t paperCode);

// The EJL paper name of a paper code 13..99 ("A4" for codes without a name
// of their own); null outside 13..99, where no paper option is sent.
const char* EjlPaperName(int32_t paperCode);

}  // namespace pagecolor

#endif
