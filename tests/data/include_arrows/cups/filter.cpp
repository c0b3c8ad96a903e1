#include "paper.h"
#include "pagecolor.h"
#include "tile.h"
