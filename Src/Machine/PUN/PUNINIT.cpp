#include "Machine/PUN/PUN.h"
void PUN_Initialize(void) {}
