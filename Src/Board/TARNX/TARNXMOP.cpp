// The board's monitor commands: the "tarn" family, the microcontroller's flash
// (fr, fw, fe) and EEPROM (eer, eew), and its own monitor (h12, hcs12).
#include <cstdio>
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"

namespace {

// Turns typed monitor commands into mailbox requests, register reads and parameter accesses, and
// prints the results. The command table ties each word or argument to a handler, which opens the
// command, fetches its arguments by their table names and ends the command with a status that
// becomes its result. Flash and EEPROM handlers work through mailbox requests in small pieces and
// report the first failure. Text from the microcontroller's monitor comes back through a hook,
// which either prints it or queues it in a ring while the interactive prompt is open. That ring
// and its counters are shared state, valid only between the prompt's setup and its cleanup.
int F_Reset(MON_CmdContext c);
int F_Temp(MON_CmdContext c);
int F_Power(MON_CmdContext c);
int F_Hcs12Status(MON_CmdContext c);
int F_DiagPort(MON_CmdContext c);
int F_DiagPortUsb(MON_CmdContext c);
int F_DiagPortRs232(MON_CmdContext c);
int F_Switch(MON_CmdContext c);
int F_Fiber(MON_CmdContext c);
int F_Boot(MON_CmdContext c);
int F_BootSet(MON_CmdContext c);
int F_TempName(MON_CmdContext c);
int F_TempThreshold(MON_CmdContext c);
int F_TelnetDiag(MON_CmdContext c);
int F_TelnetDiagSet(MON_CmdContext c);
int F_Term(MON_CmdContext c);
int F_TermSet(MON_CmdContext c);
int F_Log(MON_CmdContext c);
int F_LogSet(MON_CmdContext c);
int F_LogReset(MON_CmdContext c);
int F_FlashRead(MON_CmdContext c);
int F_FlashWrite(MON_CmdContext c);
int F_FlashErase(MON_CmdContext c);
int F_EepromRead(MON_CmdContext c);
int F_EepromWrite(MON_CmdContext c);
int F_H12(MON_CmdContext c);
int F_Hcs12Prompt(MON_CmdContext c);

constexpr u8 D = MOP_ACCESS_DEVELOPER;
constexpr u8 E = MOP_ACCESS_EXPERT;
constexpr u8 F = MOP_ACCESS_FIELD;
constexpr u8 O = MOP_LEVEL_OPTIONAL;

// Row order carries meaning: the level number puts a row under the nearest earlier row one level
// up, which is how "on|off" can appear under boot, telnet_diag, term and log with a different
// handler each time. Handlers fetch arguments by the names given here, so renaming a row means
// changing the matching MOP_Arg calls too. Where the last argument is optional, as in fr and eer,
// the row before it names the same handler, so the command can end at either one.
const MOP_CmdRecord F_Cmds[] = {
    {"tarn", nullptr, nullptr, "TARN Board commands", 1, D},
    {"diagport", F_DiagPort, nullptr, "Select which port to use for diagnostic monitor stream", 2, F},
    {"Usb", F_DiagPortUsb, nullptr, "USB Serial Port", 3, F},
    {"RS232", F_DiagPortRs232, nullptr, "RS232 Serial Port", 3, F},
    {"fiber", F_Fiber, nullptr, "Detect Fiber Transceiver Module presence", 2, F},
    {"reset", F_Reset, nullptr, "TARN Board Reset", 2, D},
    {"temp", F_Temp, nullptr, "Read all TARN temperature values", 2, D},
    {"power", F_Power, nullptr, "Read all voltage levels on the TARN board", 2, D},
    {"hcs12", F_Hcs12Status, nullptr, "Read TARN HCS12 micro status + mac addr", 2, D},
    {"switch", F_Switch, nullptr, "Switch diagnostic serial port", 2, D},
    {"boot", F_Boot, nullptr, "Download Main Firmware From BOOTP Server Enable/Disable", 2, F},
    {"on|off", F_BootSet, &MOP_ArgTypeOnOff, "<on|off>", 3, F},
    {"tempset", nullptr, nullptr, "Set LM83 temperature threshold value", 2, F},
    {"tempname", F_TempName, &MOP_ArgTypeString, "Temperature name <lm83|virtex|diode2|diode3>", 3, E},
    {"threshold", F_TempThreshold, &MOP_ArgTypeUnsigned, "Temperature threshold value (1-127) degree Celsius ", 4, E},
    {"telnet_diag", F_TelnetDiag, nullptr, "Diagnostic serial port during Telnet session On/Off", 2, F},
    {"on|off", F_TelnetDiagSet, &MOP_ArgTypeOnOff, "<On|Off>", 3, F},
    {"term", F_Term, nullptr, "CAN Bus Terminating Plugs & monitoring status", 2, F},
    {"on|off", F_TermSet, &MOP_ArgTypeOnOff, "Monitoring <On|Off>", 3, F},
    {"log", F_Log, nullptr, "Diagnostic output log buffer info", 2, F},
    {"on|off", F_LogSet, &MOP_ArgTypeOnOff, "<On|Off>", 3, F},
    {"reset", F_LogReset, nullptr, "Reset the log buffer in ram", 3, F},
    {"fr", nullptr, nullptr, "Display flash memory 16-bit words", 1, E},
    {"address", F_FlashRead, &MOP_ArgTypeHex, "16Bit flash memory Address in hex", 2, E},
    {"quantity", F_FlashRead, &MOP_ArgTypeUnsigned, "Number of words to display [defaults to 8]", 3 | O, E},
    {"fw", nullptr, nullptr, "Write a flash memory 16-bit word", 1, E},
    {"address", nullptr, &MOP_ArgTypeHex, "16Bit flash memory Address in hex", 2, E},
    {"data", F_FlashWrite, &MOP_ArgTypeHex, "16-Bit Data in hex", 3, E},
    {"fe", nullptr, nullptr, "Erase flash memory sector(s)", 1, E},
    {"address", nullptr, &MOP_ArgTypeHex, "16Bit flash memory sector Address in hex", 2, E},
    {"quantity", F_FlashErase, &MOP_ArgTypeHex, "Number of sectors to erase", 3, E},
    {"eer", nullptr, nullptr, "Display eeprom memory bytes", 1, E},
    {"address", F_EepromRead, &MOP_ArgTypeHex, "Eeprom address in hex", 2, E},
    {"quantity", F_EepromRead, &MOP_ArgTypeUnsigned, "Number of bytes to display [defaults to 16]", 3 | O, E},
    {"eew", nullptr, nullptr, "Write eeprom memory 32-bit word", 1, E},
    {"address", nullptr, &MOP_ArgTypeHex, "Eeprom address in hex", 2, E},
    {"data", F_EepromWrite, &MOP_ArgTypeHex, "Eeprom Data (32-bit word) in hex", 3, E},
    {"h12", nullptr, nullptr, "Send a monitor command to HCS12 MCU", 1, E},
    {"cmd", F_H12, &MOP_ArgTypeString, "HCS12 MCU Monitor Command string", 2, E},
    {"hcs12", F_Hcs12Prompt, nullptr, "Connect to HCS12 monitor prompt", 1, E},
};

// The record takes the four bytes 4 to 7, exactly one EEPROM erase unit, so erasing it disturbs no
// neighbouring data.
constexpr u32 F_DIAG_SELECT_ADDRESS = 4;
// Kept in RAM only, so it is disabled again after each start; the term commands set and show it.
u8 F_TermMonitoring = 0;

// ---- Microcontroller monitor text ---------------------------------------------------------
constexpr u32 F_HCS12_RING = 1024;
// Set at the first send and not cleared again, so the text hook is installed once and stays.
u8 F_MonitorHookInstalled = 0;
// Nonzero while the hcs12 prompt is open; it sends incoming text to the ring instead of the
// monitor output.
u8 F_RingMode = 0;
char* F_Ring = nullptr;
// The count is what tells a full ring from an empty one, since the read and write positions are
// equal in both cases.
u32 F_RingCount = 0, F_RingRead = 0, F_RingWrite = 0;

// Receives the microcontroller's monitor text. With the prompt open, text goes into the ring and
// whatever does not fit is dropped; otherwise it is printed at once.
void F_MonitorText(u16 length, const char* text) {
    if (F_RingMode && F_Ring != nullptr) {
        for (u16 i = 0; i < length && F_RingCount < F_HCS12_RING; ++i) {
            F_Ring[F_RingWrite] = text[i];
            F_RingWrite = (F_RingWrite + 1) % F_HCS12_RING;
            ++F_RingCount;
        }
        return;
    }
    // One byte more than the longest text, for the terminator added below: the text comes with a
    // length and is not assumed to end in zero.
    char line[TARNXMBOX_MONITOR_TEXT_MAX + 1];
    const u16 n = length > TARNXMBOX_MONITOR_TEXT_MAX ? TARNXMBOX_MONITOR_TEXT_MAX : length;
    std::memcpy(line, text, n);
    line[n] = '\0';
    // Passed as an argument and not as the format, so a percent sign in the text prints as itself.
    MON_Printf("%s", line);
}

// Sends one zero-terminated string to the microcontroller's monitor and returns the mailbox
// status, 0 for success. The hook is set before the first poll and send, so text that arrives in
// answer already has a receiver.
u16 F_MonitorSend(const char* text) {
    if (!F_MonitorHookInstalled) {
        TARNXMBOX_MonitorTextHookSet(F_MonitorText);
        F_MonitorHookInstalled = 1;
        TARNXMBOX_MonitorPoll();
    }
    // The length includes the terminating zero: "\r" is sent as 2 bytes.
    return TARNXMBOX_MonitorTextSend(static_cast<u32>(std::strlen(text) + 1), text);
}

// ---- tarn ----------------------------------------------------------------------------------
int F_Reset(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn reset", 0, 0);
    MON_CmdPrintf(c, 0, "\nResetting the TARN board now...\n");
    // The pause stands between the message and the request so that the text has time to leave
    // before the board goes down.
    NU_Sleep(5);
    // The request's own outcome ends the command: a board that did not take it has not reset.
    return MON_CmdEnd(c, TARNXMBOX_BoardResetRequest(0));
}

int F_Temp(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn temp", 0, 0);
    u8 values[4] = {};
    // The order must match the four prints below: values[1] comes from register 48 and is shown as
    // Virtex-II, values[2] from register 1 and is shown as D2.
    static const u8 regs[4] = {0, 48, 1, 49};
    // With preemption off, no other task runs between the four reads, so the values belong to
    // nearly the same moment. The previous setting is put back, not simply switched on, in case
    // the caller already had it off.
    const OPTION previous = NU_Change_Preemption(NU_NO_PREEMPT);
    for (u32 i = 0; i < 4; ++i) TARNX_Lm83Read(regs[i], &values[i]);
    NU_Change_Preemption(previous);
    MON_CmdPrintf(c, 0, "\nTARN temperature readings:");
    // The register byte is signed, so 0xF6 prints as -10 and not 246.
    MON_CmdPrintf(c, 0, "\nLM83 local temp:  %3d C", static_cast<int>(static_cast<s8>(values[0])));
    MON_CmdPrintf(c, 0, "\nVirtex-II temp:   %3d C", static_cast<int>(static_cast<s8>(values[1])));
    MON_CmdPrintf(c, 0, "\nExternal D2 temp: %3d C", static_cast<int>(static_cast<s8>(values[2])));
    MON_CmdPrintf(c, 0, "\nExternal D3 temp: %3d C", static_cast<int>(static_cast<s8>(values[3])));
    MON_CmdPrintf(c, 0, "\n");
    return MON_CmdEnd(c, 0);
}

// Looks up each analog input by name, reads its raw count and converts it. An input that fails
// gets an error line and the loop goes on, so one bad reading does not hide the others, and the
// command itself still ends with 0.
int F_Power(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn power", 0, 0);
    static const char* const rows[] = {"AI_Check_1_5V",
                                       "AI_Check_1_8V",
                                       "AI_Check_2_5VRocket",
                                       "AI_Check_2_5V",
                                       "AI_Check_3_3V",
                                       "AI_Check_5V",
                                       "AI_Check_12V",
                                       "AI_Check_24V",
                                       "AI_Check_P24V_Safe",
                                       "AI_Check_P48V_Safe",
                                       "AI_GroundDetect",
                                       "AI_VRef",
                                       "AI_Vtt",
                                       "AI_5V_I",
                                       "AI_12V_I",
                                       "AI_P24V_I",
                                       "AI_N12V",
                                       "AI_5V_Ref"};
    MON_CmdPrintf(c, 0, "\nTARN voltage readings:\n");
    for (const char* name : rows) {
        // This heading is printed just before its own row, so AI_5V_Ref has to stay last in the
        // list or other inputs would appear under it.
        if (std::strcmp(name, "AI_5V_Ref") == 0) MON_CmdPrintf(c, 0, "\nReference Voltage (should be 5V):\n");
        const TARNX_AnalogGroup* g = TARNX_AnalogGroupFind(name);
        u32 count = 0;
        double value = 0;
        u32 format = 0;
        const char* units = "V";
        // The null tests come first, so an unknown name or an input without a conversion takes the
        // error path and no null pointer is followed.
        u16 status = (g == nullptr || g->conversion == nullptr) ? TARNX_ERR_UNITS : g->accessor(&count);
        if (status == 0) status = g->conversion(&count, &value, &format, &units);
        if (status != 0) {
            MON_CmdPrintf(c, 0, "Error reading %s, error code = %u\n", name, static_cast<unsigned>(status));
            continue;
        }
        s32 thousandths = 0;
        // Takes the first four bytes of the double's storage as an s32, bit for bit and without
        // numeric conversion; %y is given that integer.
        std::memcpy(&thousandths, &value, sizeof thousandths);
        MON_CmdPrintf(c, 0, "%-24s = %y %s\n", name, thousandths, units);
    }
    return MON_CmdEnd(c, 0);
}

int F_Hcs12Status(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn hcs12", 0, 0);
    u16 major = 0, minor = 0, patch = 0, mask = 0, updates = 0;
    u8 mac[6] = {};
    const u16 status = TARNXMBOX_VersionInfoGet(&major, &minor, &patch, nullptr, nullptr, mac, &mask, &updates);
    if (status != 0) return MON_CmdEnd(c, status);
    // Gives the print below a valid string even if the lookup sets no name.
    const char* mask_name = "?";
    TARNX_MaskSetNameGet(mask, &mask_name);
    MON_CmdPrintf(c, 0, "\nHCS12 MCU Firmware Version: %02d.%02d.%02d", major, minor, patch);
    MON_CmdPrintf(c, 0, "\nHCS12 Stored MAC Address:   %02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    MON_CmdPrintf(c, 0, "\nHCS12 MCU Mask Revision:    %s", mask_name);
    MON_CmdPrintf(c, 0, "\nHCS12 Firmware Updates:     %d\n", updates);
    return MON_CmdEnd(c, 0);
}

// The stored record is a selection followed by its negative, so a valid pair adds up to zero: 1
// and -1 for RS232, 3 and -3 for USB. Anything else is reported as unknown, except a fully erased
// record.
int F_DiagPort(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn diagport", 0, 0);
    u8 bytes[4];
    const u16 status = TARNXMBOX_EepromRequest(TARNXMBOX_OP_READ, F_DIAG_SELECT_ADDRESS, 4, bytes);
    if (status != 0) return MON_CmdEnd(c, status);
    s16 words[2];
    std::memcpy(words, bytes, 4);
    // Erased cells hold 0xFF and read as -1 and -1. Their sum is -2, so without this earlier test
    // a board that was never set would show as unknown.
    if (words[0] == -1 && words[1] == -1)
        MON_CmdPrintf(c, 0, "\nDiagnostic Monitor Port will use factory default.\n");
    else if (words[0] + words[1] != 0)
        MON_CmdPrintf(c, 0, "\nDiagnostic Monitor Port selection is unknown..\n");
    else if (words[0] == 1)
        MON_CmdPrintf(c, 0, "\nDiagnostic Monitor Port will use RS232 (J38).\n");
    else
        MON_CmdPrintf(c, 0, "\nDiagnostic Monitor Port will use USB (J69).\n");
    return MON_CmdEnd(c, 0);
}

// Shared end of the two port commands: the caller must have begun the command, and this ends it on
// every path.
int F_DiagPortSelect(MON_CmdContext c, s16 selection) {
    MON_CmdPrintf(c, 0,
                  selection == 1 ? "\nDiagnostic Monitor Port will use RS232 (J38) on next reboot\n"
                                 : "\nDiagnostic Monitor Port will use USB (J69) on next reboot\n");
    // Programming can only clear bits, so the old record must be erased first: going from 1 to 3
    // needs bit 1 set again.
    u16 status = TARNXMBOX_EepromRequest(TARNXMBOX_OP_ERASE, F_DIAG_SELECT_ADDRESS, 4, nullptr);
    if (status != 0) return MON_CmdEnd(c, status);
    // The negative is a check value that F_DiagPort tests: USB is stored as 3 and -3.
    const s16 words[2] = {selection, static_cast<s16>(-selection)};
    u8 bytes[4];
    std::memcpy(bytes, words, 4);
    status = TARNXMBOX_EepromRequest(TARNXMBOX_OP_WRITE, F_DIAG_SELECT_ADDRESS, 4, bytes);
    return MON_CmdEnd(c, status);
}

int F_DiagPortUsb(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn diagport Usb", 0, 0);
    return F_DiagPortSelect(c, 3);
}

int F_DiagPortRs232(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn diagport RS232", 0, 0);
    return F_DiagPortSelect(c, 1);
}

int F_Switch(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn switch", 0, 0);
    const u16 port = TARNXDIAG_DiagPortGet();
    // The top bit is masked off before the comparison, so 0x8005 counts as 5 and means the
    // microcontroller's port is in use now.
    const bool micro = (port & 0x7FFFu) < 50;
    MON_CmdPrintf(c, 0, "\nSwitching monitor diagnostic stream to %s",
                  micro ? "XILINX serial port" : "HCS12 serial port");
    // Lets the message go out on the old port before that port is closed.
    NU_Sleep(5);
    // The order matters: the console is closed on the old port, the port and its speed are
    // changed, and only then is the console opened again. Output after that goes to the new port.
    TARNXDIAG_ConsoleClose();
    if (micro)
        TARNXDIAG_DiagPortSet(TARNXDIAG_PORT_XILINX, 115200);
    else
        TARNXDIAG_DiagPortSet(TARNXDIAG_PORT_HCS12, 38400);
    MON_ConsolePortOpen(1);
    MON_CmdPrintf(c, 0, "\n");
    return MON_CmdEnd(c, 0);
}

int F_Fiber(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn fiber", 0, 0);
    const u32 status = LCA_RegRead32(TARNX_BoardRegister(TARNX_REG_STATUS));
    MON_CmdPrintf(c, 0,
                  (status & (1u << 25)) == 0 ? "Fiber Transceiver Module is installed\n"
                                             : "Fiber Transceiver Module is NOT installed\n");
    return MON_CmdEnd(c, 0);
}

int F_Boot(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn boot", 0, 0);
    u16 flag = 0;
    // The size of 2 must match the u16 flag; F_BootSet writes the parameter with the same size.
    if (PRM_KeyReadAll(TARNX_KEY_BOOTP_DL_MAIN_FW, &flag, 2) != 0) {
        MON_CmdPrintf(c, 0, "TARN Boot NVS Parameter Read ERROR!\n");
        return MON_CmdEnd(c, TARNX_FAILED);
    }
    MON_CmdPrintf(c, 0, flag ? "TARN Boot of Main code is enabled\n" : "TARN Boot of Main code is disabled\n");
    return MON_CmdEnd(c, 0);
}

int F_BootSet(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn boot on|off", 0, 0);
    u32 on = 0;
    MOP_ArgIntegerGet("on|off", &on);
    // Reduced to 0 or 1, so the stored parameter never holds another value from this command.
    const u16 flag = on ? 1 : 0;
    return MON_CmdEnd(c, PRM_KeyWrite(TARNX_KEY_BOOTP_DL_MAIN_FW, &flag, 2));
}

// Element of parameter 6002 for a temperature name; -1 when unknown.
int F_TempElement(const char* name) {
    static const char* const names[] = {"lm83", "virtex", "diode2", "diode3"};
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(name, names[i]) == 0) return i;
    return -1;
}

// A small status would be read as a parameterized-error handle and print
// whatever error that entry holds.
int F_UnknownTemperature(MON_CmdContext c, const char* name) {
    MON_CmdPrintf(c, 0, "\n*** Unknown Temperature:  %s\n", name);
    return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Temperature names are lm83, virtex, diode2 and diode3");
}

// Runs when a temperature name is typed without a threshold, and shows the stored value instead of
// changing it.
int F_TempName(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn tempset", 0, 0);
    const char* name = MOP_ArgTextGet("tempname");
    const int element = F_TempElement(name);
    if (element < 0) {
        return F_UnknownTemperature(c, name);
    }
    u32 value = 0;
    const u16 status = PRM_KeyRead(TARNX_KEY_TEMP_THRESHOLD, 0, static_cast<u16>(element), &value);
    MON_CmdPrintf(c, 0, "\nThe %s temperature threshold value: %lu\n", name, static_cast<unsigned long>(value));
    return MON_CmdEnd(c, status);
}

// Runs when a threshold follows the name. The name is fetched again from the earlier argument, and
// its element is checked before anything is written.
int F_TempThreshold(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn tempset", 0, 0);
    const char* name = MOP_ArgTextGet("tempname");
    const int element = F_TempElement(name);
    if (element < 0) {
        return F_UnknownTemperature(c, name);
    }
    u32 value = 0;
    MOP_ArgIntegerGet("threshold", &value);
    // The length of 4 matches the u32 value; F_TempName reads the same element back into a u32.
    return MON_CmdEnd(c, PRM_KeyElementWrite(TARNX_KEY_TEMP_THRESHOLD, 0, static_cast<u16>(element), &value, 4));
}

int F_TelnetDiag(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn telnet_diag", 0, 0);
    MON_CmdPrintf(c, 0, "Diagnostic serial port during Telnet session is %s\n", TARNXDIAG_MirrorGet() ? "On" : "Off");
    return MON_CmdEnd(c, 0);
}

int F_TelnetDiagSet(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn telnet_diag on|off", 0, 0);
    u32 on = 0;
    MOP_ArgIntegerGet("on|off", &on);
    TARNXDIAG_MirrorSet(on ? 1 : 0);
    return MON_CmdEnd(c, 0);
}

// Prints the plug state for both term commands, so setting the monitoring also shows the current
// reading. If the reading fails, the plug text stays empty and the monitoring line is still
// printed.
void F_TermLine(MON_CmdContext c) {
    u32 word = 0;
    const char* text = "";
    if (TARNX_AI_Term_DetGet(&word) == 0) {
        // The reading falls into three bands: 0 to 299 means no high side plug and leaves the low
        // side undecided, 300 to 499 means both plugs, and 500 or more means the high side only.
        if (word < 300)
            text = "[?]Low Side [N]High Side";
        else if (word < 500)
            text = "[Y]Low Side [Y]High Side";
        else
            text = "[N]Low Side [Y]High Side";
    }
    MON_CmdPrintf(c, 0, "\nCAN Bus Terminator Plugs Installed: %s", text);
    MON_CmdPrintf(c, 0, F_TermMonitoring ? "Monitoring Enabled\n" : "Monitoring Disabled\n");
}

int F_Term(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn term", 0, 0);
    F_TermLine(c);
    return MON_CmdEnd(c, 0);
}

int F_TermSet(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn term on|off", 0, 0);
    u32 on = 0;
    MOP_ArgIntegerGet("on|off", &on);
    F_TermMonitoring = on ? 1 : 0;
    F_TermLine(c);
    return MON_CmdEnd(c, 0);
}

// No RAM log buffer is fitted in this build.
int F_Log(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn log", 0, 0);
    MON_CmdPrintf(c, 0, "\nRam Log Buffer is not present.\n");
    return MON_CmdEnd(c, 0);
}

// Switching and emptying act on a buffer only: without one they do nothing.
int F_LogSet(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn log on|off", 0, 0);
    return MON_CmdEnd(c, 0);
}

int F_LogReset(MON_CmdContext c) {
    MON_CmdBegin(c, "tarn log reset", 0, 0);
    return MON_CmdEnd(c, 0);
}

// ---- Flash and EEPROM ------------------------------------------------------------------------
int F_FlashRead(MON_CmdContext c) {
    MON_CmdBegin(c, "fr", 0, 0);
    // The 8 stays in force when no quantity is typed, because the argument is fetched only if
    // present.
    u32 address = 0, quantity = 8;
    MOP_ArgIntegerGet("address", &address);
    if (MOP_ArgPresent("quantity")) MOP_ArgIntegerGet("quantity", &quantity);
    // Words start on even addresses, so a typed 1001 is read from 1000.
    address &= ~1u;
    MON_CmdPrintf(c, 0, "Display flash memory words:");
    u32 elapsed = 0;
    u16 status = 0;
    // A count up to 2^32 words is hours of mailbox round trips: Esc ends it
    // as it ends the monitor's other long outputs.
    for (u32 i = 0; i < quantity && !MON_CmdStopped(c); ++i) {
        // Starts a new line with its address before words 0, 8, 16 and so on.
        if (i % 8 == 0) MON_CmdPrintf(c, 0, "\n%08lX -", static_cast<unsigned long>(address));
        u8 bytes[2];
        // Only the mailbox request is timed, not the printing. The unsigned subtraction stays
        // right if the counter wraps once between the two readings.
        const u32 start = PPC_MicrosecondsGet();
        status = TARNXMBOX_FlashRequest(TARNXMBOX_OP_READ, address, 2, bytes);
        elapsed += PPC_MicrosecondsGet() - start;
        // The first failure stops the listing, and its status becomes the command's result.
        if (status != 0) {
            MON_CmdPrintf(c, 0, "\nError reading flash data! (%u)\n", static_cast<unsigned>(status));
            break;
        }
        // The high byte comes first: bytes 12 and 34 are shown as 1234, the same order in which fw
        // sends them.
        MON_CmdPrintf(c, 0, " %04X", static_cast<unsigned>(bytes[0] << 8 | bytes[1]));
        address += 2;  // one 16-bit word
    }
    MON_CmdPrintf(c, 0, "\nElapsed time for flash reading: %u usecs\n", static_cast<unsigned>(elapsed));
    return MON_CmdEnd(c, status);
}

int F_FlashWrite(MON_CmdContext c) {
    MON_CmdBegin(c, "fw", 0, 0);
    u32 address = 0, data = 0;
    MOP_ArgIntegerGet("address", &address);
    MOP_ArgIntegerGet("data", &data);
    // Checked before anything is sent, so 12345 is refused and not cut down to 2345.
    if (data > 0xFFFF) return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Hexadecimal integer out of range");
    MON_CmdPrintf(c, 0, "Write flash memory word @ address:%08lXh word:%04Xh\n", static_cast<unsigned long>(address),
                  static_cast<unsigned>(data));
    u8 bytes[2] = {static_cast<u8>(data >> 8), static_cast<u8>(data)};
    // The word is programmed as it is, without an erase. Programming only clears bits, so bits
    // that have to return to one need fe on the sector first.
    return MON_CmdEnd(c, TARNXMBOX_FlashRequest(TARNXMBOX_OP_WRITE, address, 2, bytes));
}

int F_FlashErase(MON_CmdContext c) {
    // The quantity is declared as hex in the table, so typing 10 erases sixteen sectors.
    MON_CmdBegin(c, "fe", 0, 0);
    u32 address = 0, quantity = 0;
    MOP_ArgIntegerGet("address", &address);
    MOP_ArgIntegerGet("quantity", &quantity);
    u32 elapsed = 0;
    u16 status = 0;
    // As for fr: Esc ends a long erase between two sectors.
    for (u32 i = 0; i < quantity && status == 0 && !MON_CmdStopped(c); ++i) {
        const u32 start = PPC_MicrosecondsGet();
        // Steps one 0x8000-byte sector per request: from 10000 the third request (i = 2) goes to
        // 20000. No length or data is needed, as a request erases the whole sector holding the
        // address. A failure ends the loop through the status test.
        status = TARNXMBOX_FlashRequest(TARNXMBOX_OP_ERASE, address + i * 0x8000u, 0, nullptr);
        elapsed += PPC_MicrosecondsGet() - start;
    }
    MON_CmdPrintf(c, 0, "Erase flash time: %u usecs\n", static_cast<unsigned>(elapsed));
    return MON_CmdEnd(c, status);
}

int F_EepromRead(MON_CmdContext c) {
    MON_CmdBegin(c, "eer", 0, 0);
    u32 address = 0, quantity = 16;
    MOP_ArgIntegerGet("address", &address);
    if (MOP_ArgPresent("quantity")) MOP_ArgIntegerGet("quantity", &quantity);
    // The listing starts on an even address, so a typed 5 begins with byte 4.
    address &= ~1u;
    MON_CmdPrintf(c, 0, "Display eeprom memory bytes:");
    u16 status = 0;
    for (u32 i = 0; i < quantity && !MON_CmdStopped(c); ++i) {
        if (i % 16 == 0) MON_CmdPrintf(c, 0, "\n%04lX -", static_cast<unsigned long>(address));
        u8 byte = 0;
        // One byte is asked for per request, so a failure stops the listing right at the byte that
        // could not be read.
        status = TARNXMBOX_EepromRequest(TARNXMBOX_OP_READ, address, 1, &byte);
        if (status != 0) {
            MON_CmdPrintf(c, 0, "\nError reading eeprom data! (%u)\n", static_cast<unsigned>(status));
            break;
        }
        MON_CmdPrintf(c, 0, " %02X", static_cast<unsigned>(byte));
        ++address;
    }
    MON_CmdPrintf(c, 0, "\n");
    return MON_CmdEnd(c, status);
}

// Writes the low 16 bits of the data at an even address. It reads the whole 4-byte unit, erases it
// only when needed, writes the new word, puts back the other word and reads everything again to
// compare. A failing step ends the command with its own error.
int F_EepromWrite(MON_CmdContext c) {
    MON_CmdBegin(c, "eew", 0, 0);
    u32 address = 0, data = 0;
    MOP_ArgIntegerGet("address", &address);
    MOP_ArgIntegerGet("data", &data);
    // Keeps the address within 64 KB: 10006 becomes 0006.
    address &= 0xFFFFu;
    if (address & 1u) {
        MON_CmdPrintf(c, 0, "Error: eeprom address must start on a 16-bit boundry %04lXh\n",
                      static_cast<unsigned long>(address));
        return MON_CmdEnd(c, TARNX_ERR_BAD_ADDRESS);
    }
    // For address 16 hex the unit is 14 hex and the offset is 2, so bytes[2] and bytes[3] are to
    // be replaced, while bytes[0] and bytes[1] belong to the other word.
    const u32 unit = address & ~3u;
    const u32 at = address - unit;  // 0 or 2
    u8 bytes[4];
    if (TARNXMBOX_EepromRequest(TARNXMBOX_OP_READ, unit, 4, bytes) != 0) {
        MON_CmdPrintf(c, 0, "Error: eeprom data failed to read at %04Xh\n", static_cast<unsigned>(unit));
        return MON_CmdEnd(c, TARNX_ERR_READ);
    }
    // The unit erases whole: the two bytes this command does not write are put back afterwards.
    const u8 kept[2] = {bytes[2 - at], bytes[3 - at]};
    // Looks only at the two target bytes. If both are already 0xFF, the word can be programmed
    // directly and the other half of the unit is never touched.
    const bool erase = bytes[at] != 0xFF || bytes[at + 1] != 0xFF;
    if (erase) {
        if (TARNXMBOX_EepromRequest(TARNXMBOX_OP_ERASE, unit, 4, nullptr) != 0) {
            MON_CmdPrintf(c, 0, "Error: eeprom data failed to erase at %04lXh\n", static_cast<unsigned long>(unit));
            return MON_CmdEnd(c, TARNX_ERR_ERASE);
        }
        // This read overwrites bytes, which is why the other word was copied to kept before the
        // erase.
        if (TARNXMBOX_EepromRequest(TARNXMBOX_OP_READ, unit, 4, bytes) != 0) {
            MON_CmdPrintf(c, 0, "Error: eeprom data failed to read at %04lXh\n", static_cast<unsigned long>(unit));
            return MON_CmdEnd(c, TARNX_ERR_READ);
        }
        // All four bytes must be 0xFF, since the erase covers the unit and both halves are
        // programmed again from this state.
        for (u8 b : bytes) {
            if (b != 0xFF) {
                MON_CmdPrintf(c, 0, "Error: eeprom data failed to erase-verify at %04lXh\n",
                              static_cast<unsigned long>(unit));
                return MON_CmdEnd(c, TARNX_ERR_ERASE);
            }
        }
    }
    const u8 word[2] = {static_cast<u8>(data >> 8), static_cast<u8>(data)};
    MON_CmdPrintf(c, 0, "Write eeprom memory (2) bytes @ address:%04lXh word:%04Xh",
                  static_cast<unsigned long>(address), static_cast<unsigned>(data & 0xFFFFu));
    u16 status = TARNXMBOX_EepromRequest(TARNXMBOX_OP_WRITE, address, 2, const_cast<u8*>(word));
    // The other word is written back only after an erase, and not if it was 0xFF 0xFF, as the
    // erase already left it that way.
    if (status == 0 && erase && (kept[0] != 0xFF || kept[1] != 0xFF))
        status = TARNXMBOX_EepromRequest(TARNXMBOX_OP_WRITE, unit + (2 - at), 2, const_cast<u8*>(kept));
    if (status != 0) return MON_CmdEnd(c, status);
    // The whole unit is read back, so one request is enough to check the new word and the one that
    // was put back.
    if (TARNXMBOX_EepromRequest(TARNXMBOX_OP_READ, unit, 4, bytes) != 0) {
        MON_CmdPrintf(c, 0, "\nError: eeprom data failed to read at %04Xh\n", static_cast<unsigned>(address));
        return MON_CmdEnd(c, TARNX_ERR_READ);
    }
    // The other word is compared only after an erase; without one, this command did not change it.
    if (bytes[at] != word[0] || bytes[at + 1] != word[1] ||
        (erase && (bytes[2 - at] != kept[0] || bytes[3 - at] != kept[1]))) {
        MON_CmdPrintf(c, 0, "\n");
        return MON_CmdEnd(c, TARNX_ERR_WRITE);
    }
    MON_CmdPrintf(c, 0, " Successful\n");
    return MON_CmdEnd(c, 0);
}

// ---- Microcontroller monitor --------------------------------------------------------------------
int F_H12(MON_CmdContext c) {
    MON_CmdBegin(c, "h12", 0, 0);
    char text[TARNXMBOX_MONITOR_TEXT_MAX + 2];
    const char* typed = MOP_ArgTextGet("cmd");
    // The limit leaves room for the carriage return and the terminating zero, which is sent too.
    // Text of the longest allowed length therefore fills the mailbox text exactly.
    if (std::strlen(typed) > TARNXMBOX_MONITOR_TEXT_MAX - 2)
        return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Command too long (%u characters at most)",
                          TARNXMBOX_MONITOR_TEXT_MAX - 2);
    // The carriage return ends the command line for the microcontroller. Its answer does not come
    // back from this call but later, through F_MonitorText.
    std::snprintf(text, sizeof text, "%s\r", typed);
    if (F_MonitorSend(text) != 0) {
        MON_CmdPrintf(c, 0, "FAILURE sending monitor command to HCS12 MCU!\n");
        return MON_CmdEnd(c, TARNX_FAILED);
    }
    return MON_CmdEnd(c, 0);
}

int F_Hcs12Prompt(MON_CmdContext c) {
    MON_CmdBegin(c, "hcs12", 0, 0);
    MON_CmdPrintf(c, 0, "Connecting to HCS12 Command Prompt (use ^Z or Esc to exit)");
    void* ring = nullptr;
    // NU_NO_SUSPEND makes the request fail at once when no buffer is free, instead of holding up
    // the monitor.
    if (UTL_BufferFalloc(&ring, F_HCS12_RING, NU_NO_SUSPEND, 0) != 0 || ring == nullptr)
        return MON_CmdEnd(c, TARNX_FAILED);
    // The buffer and counters are set up before the mode is switched on, so the text hook never
    // sees the ring half prepared.
    F_Ring = static_cast<char*>(ring);
    F_RingCount = F_RingRead = F_RingWrite = 0;
    F_RingMode = 1;
    // A carriage return is sent before any key is typed. If it fails, the session still opens, but
    // the status is kept as the command's result.
    u16 status = F_MonitorSend("\r");
    char line[128];
    u32 length = 0;
    bool done = false;
    // Each pass first shows what the microcontroller sent, then collects typed keys into a line,
    // and sleeps only if neither had anything to do.
    while (!done) {
        bool busy = false;
        while (F_RingCount > 0) {
            TARNXDIAG_ConsolePutChar(F_Ring[F_RingRead]);
            // Wraps from 1023 to 0, in step with the write position in F_MonitorText.
            F_RingRead = (F_RingRead + 1) % F_HCS12_RING;
            --F_RingCount;
            busy = true;
        }
        char key;
        while (!done && TARNXDIAG_ConsoleGetChar(&key) == 0) {
            busy = true;
            // 26 is ^Z and 27 is Esc. A line typed but not yet sent is dropped on exit.
            if (key == 26 || key == 27) {
                done = true;
            } else if (key == '\r' || key == '\n' || length >= sizeof line - 2) {
                // Reached on Enter or when the line is full. At the longest, the return goes to
                // index 126 and the zero to 127, which just fills the 128 bytes.
                line[length++] = '\r';
                line[length] = '\0';
                if (F_MonitorSend(line) != 0) {
                    MON_CmdPrintf(c, 0, "FAILURE sending monitor command to HCS12 MCU!\n");
                    // The session goes on after a failed send, but the command will end with this
                    // status, even if later lines get through.
                    status = TARNX_FAILED;
                }
                length = 0;
            } else {
                line[length++] = key;
            }
        }
        // Without this pause, an idle session would spin and take processor time from other tasks.
        if (!busy) NU_Sleep(1);
    }
    // The mode and pointer are cleared before the buffer is freed, so text that arrives later is
    // printed directly and not stored in released memory.
    F_RingMode = 0;
    F_Ring = nullptr;
    UTL_BufferFree(ring);
    MON_CmdPrintf(c, 0, "\nConnection to HCS12 Command Prompt has been disconnected\n");
    return MON_CmdEnd(c, status);
}

}  // namespace

// The table has static storage, so it stays valid for as long as the monitor may refer to it.
void TARNX_CmdRegister(void) { MOP_CMD_TABLE_REGISTER(F_Cmds); }
