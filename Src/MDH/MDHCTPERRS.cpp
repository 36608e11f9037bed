// Error lists of the cassette unit ("MDHBAY") and the picker ("MDHPICK").
#include "MDH/MDHCTPPRIV.h"

namespace {
// Short alias that keeps a row on one line. It marks the failures; the one row that uses neither
// this alias nor I5, 40461, spells out the recoverable class instead.
constexpr ERR_ErrorClass F7 = ERR_CLASS_FATAL;
// Used by 40323, 40324 and 40325, which tell the operator how to move the cart instead of
// reporting that something went wrong. With the fatal alias these prompts would be classed
// together with the failures.
constexpr ERR_ErrorClass I5 = ERR_CLASS_INFORMATIONAL;
}  // namespace

// Each row is a code, a printf-style text and a class. Callers raise an error by its code, so a
// text can be reworded as long as its placeholders stay. These fix the order and type of the
// parameters: 40334 takes first the cassette whose load is refused, then the one the cart is busy
// with. A cassette presence command typed with 5 builds 40301 with that number, to read as bay #5.
// The closing row with code zero and a null text marks the end, so new rows go before it.
const ERR_ErrorListEntry MDHCTPCASSETTE_ErrorList[] = {
    {40301, "Invalid bay number (bay #%u) selected", F7},
    {40302, "No plates detected in bay", F7},
    {40303, "No plates detected on plate buffer table", F7},
    {40304, "Timeout waiting for the cassette interference zone to become free", F7},
    {40305, "A task that did not have control over the cassette interference zone attempted to free it", F7},
    {40306, "Cassette is installed but not in the pick position, the only safe position for the fetcher/picker to enter the cassette", F7},
    {40307, "The cassette is not being sensed on the cart", F7},
    {40308, "Cassette %u is not currently present in the MCU", F7},
    {40309, "Cassette door open/close timeout: Failed to %s sensor. [%s]", F7},
    {40310, "Cassette lock/eject timeout: Failed to %s sensor. [%s]", F7},
    {40311, "MCU Cart lock/unlock timeout: Failed to %s sensor. [%s]\n  Adjust the MCU cart slightly forward and backward.", F7},
    {40312, "MCU move timeout: Failed to %s sensor. [%s]", F7},
    {40313, "The MCU cart was expected at the park position but not sensed there", F7},
    {40314, "The MCU cart was expected at the home position but not sensed there", F7},
    {40315, "The MCU cart was expected at the home or park position but not sensed there", F7},
    {40316, "The MCU cart was found at both the home position and the park position (INVALID)", F7},
    {40317, "Cannot move the cassette, it has not been initialized", F7},
    {40318, "Invalid (non-existent) cassette number", F7},
    {40319, "The MCU move failed to arrive at the target position [cassette %u %s position]", F7},
    {40320, "A cassette is being sensed on the cart", F7},
    {40321, "The cassette lock cylinder is not in the lock position and/or the drive is not on", F7},
    {40322, "The MCU cannot lock or eject a cassette because the forks are not in the lock/eject position", F7},
    {40323, "Pull the MCU cart all the way out", I5},
    {40324, "Push the MCU cart all the way in", I5},
    {40325, "Pull the MCU cart all the way out and remove slipsheet from top of plate", I5},
    {40326, "Cassette %u is not being detected in the pick position, likely due to an overloaded cassette", F7},
    {40327, "The MCU move failed to arrive at the target position [cassette %u pick position], likely due to an overloaded cassette", F7},
    {40328, "Cassette validate failed.  MCU pick position sensor always reading TRUE.", F7},
    {40329, "Cassette validate failed.  MCU pick position sensor always reading FALSE (likely broken).  Device may be unusable.", F7},
    {40330, "Invalid MCU ladder sensor reading.  Cassette position undefined.", F7},
    {40331, "Cassette %u is not currently installed in the MCU", F7},
    {40332, "Cassette validate failed.  Cassette %u, configured as not installed, is present in the MCU.", F7},
    {40333, "Cassette validate failed.  Cassette %u, configured as installed, is not present in the MCU.", F7},
    {40334, "Cassette %u load failed.  The MCU cart is already busy with cassette %u.", F7},
    {40335, "Cassette %u unload failed.  The MCU cart is already busy with cassette %u.", F7},
    {40336, "Cassette %u SS disposal failed.  The MCU cart is already busy with cassette %u.", F7},
    {40337, "Timeout waiting for cart to arrive all the way out.", F7},
    {40338, "Timeout waiting for cart to arrive all the way in.", F7},
    {40339, "Cannot lock cassette %lu to MCU, it may be in an unsafe position", F7},
    {40340, "Invalid cassette position sensor reading", F7},
    {0, nullptr, 0},
};

// Same layout and closing row as the cassette list, with codes that ascend but leave gaps. 40461
// expects the threshold, the time limit in ms, the value reached and a name, in that order, and is
// the one entry here that is not fatal. Two pairs open with the same sentence and differ in the
// hint after it: 40453 and 40463 for a slipsheet where a plate was expected, 40462 and 40465 for
// the reverse. The code chosen decides which advice the operator reads.
const ERR_ErrorListEntry MDHCTPPICKER_ErrorList[] = {
    {40405, "Cannot move the picker, it has not been initialized", F7},
    {40450, "Picker up/down timeout: Failed to %s sensor. [%s]", F7},
    {40451, "Picker slider in/out timeout: Failed to %s sensor. [%s]", F7},
    {40452, "Picker slider was expected to be out of the cassette but was not.  Open panels and check for obstruction in slipsheet area", F7},
    {40453, "Plenum SS sensor expected to find a plate in the cassette but found a slipsheet", F7},
    {40454, "Picker was expected to be up but was not", F7},
    {40455, "There is no plate detected on the picker where one was expected.\n  Plates in cassette %u may be pinched by the side rails.", F7},
    {40459, "Picker roller home/away timeout: Failed to %s sensor. [%s]", F7},
    {40460, "Picker roller was expected to be up but was not", F7},
    {40461, "Picker roller vacuum timeout:  Failed to achieve vacuum threshold (%lu) within %lu ms (only reached %lu). [%s]", ERR_CLASS_RECOVERABLE},
    {40462, "Plenum SS sensor expected to find a slipsheet in the cassette but found a plate", F7},
    {40463, "Plenum SS sensor expected to find a plate in the cassette but found a slipsheet.  Check previous plate for scratches", F7},
    {40465, "Plenum SS sensor expected to find a slipsheet in the cassette but found a plate.  Slipsheet may be stuck to the underside of top plate", F7},
    {0, nullptr, 0},
};
