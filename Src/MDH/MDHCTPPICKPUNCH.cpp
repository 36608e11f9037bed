// The picker's half of the punch-debris handshake: "MDHPunch" keeps the
// debris task and the cups apart. The picker remembers whether it holds the
// semaphore, so a second cups-on never takes a second count and a cups-off
// never gives back the debris task's hold.
#include "Core/ERR/ERR.h"
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

u8 MDHCTPPICKER_PunchHeld = 0;

u8 MDHCTPPICKER_PunchObtain(void) {
    if (MDHCTP_Opt.punch == 0 || MDHCTPPICKER_PunchHeld != 0) return 1;
    VBS_Printf(MDH_VBS_DEBUG, "Obtaining the punch debris semaphore...\n");
    if (NU_Obtain_Semaphore(&MDHCTP_PunchSema, NU_SUSPEND) != NU_SUCCESS)
        ERR_FatalError(0, 0, "Punch debris semaphore obtain failed", "MDHCTPpicker", __LINE__);
    MDHCTPPICKER_PunchHeld = 1;
    return 1;
}

u8 MDHCTPPICKER_PunchRelease(void) {
    if (MDHCTPPICKER_PunchHeld == 0) return 1;
    MDHCTPPICKER_PunchHeld = 0;
    if (NU_Release_Semaphore(&MDHCTP_PunchSema) != NU_SUCCESS)
        ERR_FatalError(0, 0, "Punch debris semaphore release failed", "MDHCTPpicker", __LINE__);
    return 1;
}
