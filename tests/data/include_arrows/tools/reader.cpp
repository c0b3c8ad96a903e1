#include "compress/band_decoder.h"
#include "raster/tile.h"
