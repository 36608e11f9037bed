// Placeholders of the monitor's host glue used to live here; the command-file
// runner, the named-pipe hook-up and the monitor's own command block are now
// built (MONNTCORE.cpp, MONNTPIPE.cpp, MONNTMOP.cpp), so nothing is left.
#include "Core/MON/MON.h"
