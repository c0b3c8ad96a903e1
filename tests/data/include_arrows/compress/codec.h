#include "raster/tile.h"
