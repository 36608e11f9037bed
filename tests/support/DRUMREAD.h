// The drum as the monitor's `drum` line prints it.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

// Reads the drum's position, in degrees, from what `drum` printed; false
// when it printed none.
inline bool DrumPositionIn(const std::string& drum, double* degrees) {
    const std::size_t at = drum.find("Position = ");
    return at != std::string::npos && std::sscanf(drum.c_str() + at, "Position = %lf", degrees) == 1;
}
