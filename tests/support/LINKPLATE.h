// The machine a link test of plates starts from: the firmware booted, a
// workstation connected (its Protocol Version and Set Options sent, media
// slot 1 named), the console at the developer level with slot 1 a plate
// the console's own plots and loads use, and a flush run to its end.
#pragma once
#include <memory>
#include <string>

#include "Job/WMD/WMDPRIV.h"
#include "support/FIRMWAREBOOT.h"
#include "support/MEDIASLOT.h"
#include "support/ROADA.h"
#include "support/WSLINK.h"

class LinkPlateTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FwBoot();
        LinkUp();
    }

    // On a booted firmware: the workstation connected, slot 1 named for it
    // and for the console at the developer level, the variant's own lines,
    // and a flush run to its end.
    void LinkUp() {
        ws_ = std::make_unique<wslink::Workstation>(WMD_TcpServerPortGet());
        ASSERT_TRUE(ws_->Connected());
        ASSERT_EQ(0, ws_->Code(16));
        Run([] { MediaSlotOneName(); });
        ASSERT_EQ(0, ws_->Code(15, wslink::Hex("03 00 4C")));
        ASSERT_TRUE(Has(Command("access dev"), "*** Command Complete"));
        for (const char* line : kSlotOnePlateLines) ASSERT_TRUE(Has(Command(line), "*** Command Complete")) << line;
        BeforeFlush();
        if (HasFatalFailure()) return;
        std::string why;
        ASSERT_TRUE(roada::Flush(*ws_, kFlushTicks, &why)) << why;
    }

    // What the machine needs set before its first flush (a variant's own lines).
    virtual void BeforeFlush() {}

    // The prompt slot of the suspend shown to the workstation.
    static u8 ShownSlot() {
        u8 status[RIF_PAYLOAD_MAX] = {};
        WMD_PromptStatusGet(status);
        u8 slot = WMD_PROMPT_NONE;
        if (status[0] != 0) WMD_PromptFindById(status[2], &slot);
        return slot;
    }

    static constexpr UNSIGNED kFlushTicks = 6000;
    std::unique_ptr<wslink::Workstation> ws_;
};
