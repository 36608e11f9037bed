// The firmware program: boots the kernel on the real-time clock and hands it
// the application's start-up.
#include "Core/START/START.h"
#include "Platform/Kernel/KRNPORT.h"

int main(int argc, char** argv) { KRN_Main(argc, argv, Application_Initialize); }
