// Unit conversions of the two pressure sensors: the drum vacuum and the
// system air pressure, both read as 16-bit A/D counts.
#include <cmath>
#include <cstring>

#include "Core/UTL/UTL.h"

const char UTL_UnitKpa[] = "kPa";
const char UTL_UnitPsi[] = "PSI";
const char UTL_UnitMmHg[] = "mm HG";
const char UTL_UnitInchesHg[] = "inches HG";
const char UTL_UnitInchesH2o[] = "inches H2O";

namespace {

// Factors from kilopascals to each unit, indexed by unit kind 0-4. Inches of
// water use the conventional inch of water at 4 degrees C (249.08891 Pa).
constexpr double F_FromKpa[5] = {
    1.0, 0.1450148075024679, 7.502467917077986, 0.2953727526408656, 1.0 / 0.24908891,
};

// Counts per unit for the units-to-counts direction, indexed by unit kind 0-4;
// the inches of water row follows from the kPa row and the factor above.
constexpr double F_VacuumCountsPer[5] = {
    9.216, 63.55213070115725, 1.228395789473684, 31.201253052631575, 9.216 * 0.24908891,
};
constexpr double F_VacuumOffset = 41.46;
constexpr double F_PressureCountsPer[5] = {
    1.31, 9.03356024506467, 0.17460921052631578, 4.435073947368421, 1.31 * 0.24908891,
};
constexpr double F_PressureOffset = 41.0;

struct F_Sensor {
    double zero_counts;     // counts at 0 kPa (counts to units)
    double kpa_per_count;
    const double* counts_per;
    double offset;          // counts at 0 (units to counts)
};
constexpr F_Sensor F_Vacuum = {40.96, 0.10850694444444445, F_VacuumCountsPer, F_VacuumOffset};
constexpr F_Sensor F_Pressure = {41.0, 0.7633587786259541, F_PressureCountsPer, F_PressureOffset};

u16 F_CountsToUnits(const F_Sensor& sensor, u32 kind, u16 counts, double* value) {
    if (value == nullptr) return UTL_INVALID_PARAMETER;
    u16 status = 0;
    if (kind == UTL_UNITS_COUNTS) {
        *value = counts;
    } else if (kind <= UTL_UNITS_INCHES_H2O) {
        const double kpa = (counts - sensor.zero_counts) * sensor.kpa_per_count;
        *value = kind == UTL_UNITS_KPA ? kpa : kpa * F_FromKpa[kind];
    } else {
        status = UTL_CONVERSION_FAILED;
    }
    if (*value < 0.0) *value = 0.0;
    return status;
}

u16 F_UnitsToCounts(const F_Sensor& sensor, u32 kind, double value, s16* counts) {
    if (counts == nullptr) return UTL_INVALID_PARAMETER;
    double raw;
    if (kind == UTL_UNITS_COUNTS) raw = value + 0.5;
    else if (kind <= UTL_UNITS_INCHES_H2O) raw = value * sensor.counts_per[kind] + sensor.offset;
    else return UTL_CONVERSION_FAILED;
    // Truncated toward zero; a value beyond the count word's range saturates.
    if (std::isnan(raw)) return UTL_CONVERSION_FAILED;
    if (raw >= 32767.0) *counts = 32767;
    else if (raw <= -32768.0) *counts = -32768;
    else *counts = static_cast<s16>(raw);
    return 0;
}

u16 F_Convert(const F_Sensor& sensor, void* counts, double* value, u32* format, const char** unit_name) {
    if (counts == nullptr || value == nullptr || format == nullptr || unit_name == nullptr)
        return UTL_INVALID_PARAMETER;
    if ((*format & 0xFFu) == 0) *format |= UTL_DISPLAY_DOUBLE;
    if ((*format & 0xFFu) != UTL_DISPLAY_DOUBLE) return UTL_INVALID_FORMAT_TYPE;
    if (*unit_name == nullptr || (*unit_name)[0] == '\0') *unit_name = UTL_UnitKpa;
    u32 kind = 0;
    const u16 status = UTL_PressureUnitLookup(*unit_name, &kind);
    if (status != 0) return status;
    if (*format & UTL_CONVERT_TO_COUNTS) return F_UnitsToCounts(sensor, kind, *value, static_cast<s16*>(counts));
    return F_CountsToUnits(sensor, kind, *static_cast<const u16*>(counts), value);
}

}  // namespace

u16 UTL_PressureUnitLookup(const char* unit_name, u32* kind) {
    static const char* const names[] = {UTL_UnitKpa, UTL_UnitPsi, UTL_UnitMmHg, UTL_UnitInchesHg, UTL_UnitInchesH2o};
    if (unit_name == nullptr || kind == nullptr) return UTL_INVALID_UNITS;
    for (u32 k = 0; k < 5; ++k) {
        if (std::strcmp(unit_name, names[k]) == 0) {
            *kind = k;
            return 0;
        }
    }
    return UTL_INVALID_UNITS;
}

u16 UTL_VacuumCountsToUnits(u32 kind, u16 counts, double* value) { return F_CountsToUnits(F_Vacuum, kind, counts, value); }
u16 UTL_PressureCountsToUnits(u32 kind, u16 counts, double* value) {
    return F_CountsToUnits(F_Pressure, kind, counts, value);
}
u16 UTL_VacuumUnitsToCounts(u32 kind, double value, s16* counts) { return F_UnitsToCounts(F_Vacuum, kind, value, counts); }
u16 UTL_PressureUnitsToCounts(u32 kind, double value, s16* counts) {
    return F_UnitsToCounts(F_Pressure, kind, value, counts);
}

u16 UTL_DrumVacuumConvert(void* counts, double* value, u32* format, const char** unit_name) {
    return F_Convert(F_Vacuum, counts, value, format, unit_name);
}
u16 UTL_SystemPressureConvert(void* counts, double* value, u32* format, const char** unit_name) {
    return F_Convert(F_Pressure, counts, value, format, unit_name);
}
