#include "reader/cursor.h"
#include "raster/tile.h"
