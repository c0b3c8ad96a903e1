  #  include "plugin/driver.h"
