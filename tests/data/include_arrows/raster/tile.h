#include "compress/codec.h"
#include "commands/text.h"
#include "pagecolor.h"
#include "tile.h"
