// Prints the name of every named paper the tools accept, one a line, so
// that the completion test compares the completion against the table.
#include <cstdio>

#include "paper_sizes.h"

int main() {
  for (const pagecolor_host::Paper& paper : pagecolor_host::Papers()) std::puts(paper.name);
  return 0;
}
