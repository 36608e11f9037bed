// A fresh store has no media: slot 1 becomes an aluminium plate "Default"
// of 2700 kg/m3, as a workstation would name it.
#pragma once
#include "Core/PRM/PRM.h"

inline void MediaSlotOneName() {
    char name[20] = "Default";
    const u16 type = 1, density = 2700;
    PRM_KeyElementWrite(1301, 0, 0, name, sizeof name);
    PRM_KeyElementWrite(1309, 0, 0, &type, sizeof type);
    PRM_KeyElementWrite(1312, 0, 0, &density, sizeof density);
}

// The console's own set-up for a plot of slot 1: an aluminium plate named
// "Plate" of type 1 (the type a console load carries), with the plot
// controller's steps shown.
inline constexpr const char* kSlotOnePlateLines[] = {"prm hazardous media enable", "prm media copy 1 Name Plate",
                                                     "prm media copy 1 Type 1", "verbose user level srv",
                                                     "verbose level srv all MPC"};
