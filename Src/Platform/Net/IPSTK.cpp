// The in-process IPv4 stack: Ethernet II frames carrying IPv4; ICMP echo is
// the only protocol it answers. Every call runs on the kernel's baton.
#include "Platform/Net/IPSTK.h"

#include <cstring>

namespace {

// Answers pings sent to its own interfaces and sends one series of pings itself. IPSTK_Start comes
// first, then an interface is added and configured, which opens its driver. For input, a driver's
// notification posts the interface's semaphore, a task waiting on it calls IPSTK_ReceiveProcess,
// and that pulls frames from the driver until none is left. For output, IPSTK_PingStart sends the
// first request and IPSTK_TimerExecute the later ones, and matching replies are counted on the
// receive path. Interfaces, the ping record and the counters are static and have no lock of their
// own.
constexpr u32 F_PASSES_PER_SECOND = 10;  // the timer task runs every 2 ticks of 50 ms
constexpr u16 F_ETHERTYPE_IPV4 = 0x0800;
constexpr u8 F_ICMP = 1;
constexpr u8 F_ECHO_REQUEST = 8;
constexpr u8 F_ECHO_REPLY = 0;
// Ethernet, IPv4 without options and ICMP echo headers: 42 bytes, the shortest frame worth
// parsing.
constexpr u32 F_HEADERS = 14 + 20 + 8;

// The address of this structure is the handle a driver gets along with the data pointer.
struct F_RxBuffer {
    u8 data[IPSTK_FRAME_MAX];
    u8 used;
};

}  // namespace

struct IPSTK_Interface {
    char name[16];
    const IPSTK_Driver* driver;
    void* driver_data;
    void* rx_semaphore;
    u32 address;
    u32 mask;
    u32 buffers_per_frame;
    u8 open;
    F_RxBuffer rx[2];
};

struct IPSTK_PingRecord {
    u8 used;
    u32 target;
    u32 interval_passes;
    u32 countdown;
    u32 data_length;
    u16 id;
    u16 sequence;
    u32 sent;
    u32 received;
};

namespace {

const IPSTK_KernelAdapter* F_Kernel = nullptr;
IPSTK_Interface F_Interfaces[IPSTK_INTERFACES_MAX];
u32 F_InterfaceCount = 0;
u8 F_EthernetLinkLayer = 0;  // its address is the link-layer handle
// There is one record, so one ping series can run at a time.
IPSTK_PingRecord F_Ping;
u16 F_NextPingId = 0x5441;
u32 F_Gateway = 0;
u32 F_Dropped = 0;

// Internet checksum over big-endian 16-bit words. The bytes 45 00 00 1C add up to 0x451C and give
// 0xBAE3. FF FF 00 02 add up to 0x10001; the carry is folded back to 0x0002, giving 0xFFFD.
u16 F_Checksum(const u8* data, u32 length) {
    u32 sum = 0;
    for (u32 i = 0; i + 1 < length; i += 2) sum += static_cast<u32>(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (length & 1) sum += static_cast<u32>(data[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<u16>(~sum);
}

void F_Put16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
}
u16 F_Get16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }

// Builds Ethernet + IPv4 + ICMP echo into frame; its length.
u32 F_EchoBuild(u8* frame, IPSTK_If in, u32 source, u32 destination, u8 type, u16 id, u16 sequence, const u8* payload,
                u32 payload_length) {
    u8 mac[6] = {};
    if (in->driver->physical_address != nullptr) in->driver->physical_address(in, mac);
    std::memset(frame, 0xFF, 6);  // broadcast: there is one station on the wire
    std::memcpy(frame + 6, mac, 6);
    F_Put16(frame + 12, F_ETHERTYPE_IPV4);
    u8* ip = frame + 14;
    const u32 ip_length = 20 + 8 + payload_length;
    // Fields not set below stay zero, among them the checksum, which must be zero while the sum
    // over the header is formed.
    std::memset(ip, 0, 20);
    // Version 4 and a header of five 32-bit words, 20 bytes.
    ip[0] = 0x45;
    F_Put16(ip + 2, static_cast<u16>(ip_length));
    ip[8] = 64;
    ip[9] = F_ICMP;
    std::memcpy(ip + 12, &source, 4);
    std::memcpy(ip + 16, &destination, 4);
    F_Put16(ip + 10, F_Checksum(ip, 20));
    u8* icmp = ip + 20;
    icmp[0] = type;
    icmp[1] = 0;
    F_Put16(icmp + 2, 0);
    F_Put16(icmp + 4, id);
    F_Put16(icmp + 6, sequence);
    if (payload_length > 0) std::memcpy(icmp + 8, payload, payload_length);
    // Comes last because the ICMP checksum also covers the payload, unlike the IP one.
    F_Put16(icmp + 2, F_Checksum(icmp, 8 + payload_length));
    return 14 + ip_length;
}

void F_Send(IPSTK_If in, const u8* frame, u32 length) {
    if (in->driver->send(in, frame, length, 1) != 0 && F_Kernel->warning != nullptr)
        F_Kernel->warning("IPSTK_Send()", "device refused a frame");
}

// Handles one received frame. The length test comes first because the reads below reach into the
// first 42 bytes.
void F_Frame(IPSTK_If in, const u8* frame, u32 length) {
    if (length < F_HEADERS || F_Get16(frame + 12) != F_ETHERTYPE_IPV4) {
        ++F_Dropped;
        return;
    }
    const u8* ip = frame + 14;
    u32 destination, source;
    std::memcpy(&source, ip + 12, 4);
    std::memcpy(&destination, ip + 16, 4);
    const u32 ip_length = F_Get16(ip + 2);
    // The stated packet must lie within the frame, while padding is accepted: 28 + 14 = 42 fits a
    // 60-byte frame. The minimum of 28 keeps icmp_length - 8 from wrapping below zero.
    if ((ip[0] >> 4) != 4 || ip[9] != F_ICMP || destination != in->address || ip_length + 14 > length ||
        ip_length < 28) {
        ++F_Dropped;
        return;
    }
    const u8* icmp = ip + 20;
    const u32 icmp_length = ip_length - 20;
    if (icmp[0] == F_ECHO_REQUEST) {
        u8 reply[IPSTK_FRAME_MAX];
        // Source and destination swap, while id, sequence and payload are echoed so that the
        // sender can match the reply.
        const u32 n = F_EchoBuild(reply, in, in->address, source, F_ECHO_REPLY, F_Get16(icmp + 4), F_Get16(icmp + 6),
                                  icmp + 8, icmp_length - 8);
        F_Send(in, reply, n);
    } else if (icmp[0] == F_ECHO_REPLY) {
        // The id and the target tie a reply to the running series; other replies are ignored
        // without counting as dropped.
        if (F_Ping.used && F_Get16(icmp + 4) == F_Ping.id && source == F_Ping.target) ++F_Ping.received;
    }
}

IPSTK_If F_RouteFor(u32 target) {
    for (u32 i = 0; i < F_InterfaceCount; ++i) {
        IPSTK_If in = &F_Interfaces[i];
        if (in->open && ((in->address ^ target) & in->mask) == 0) return in;
    }
    for (u32 i = 0; i < F_InterfaceCount; ++i)
        if (F_Interfaces[i].open) return &F_Interfaces[i];
    return nullptr;
}

// Without a route nothing is sent, and neither the sequence nor the sent count moves.
void F_PingSend(void) {
    IPSTK_If in = F_RouteFor(F_Ping.target);
    if (in == nullptr) return;
    u8 payload[64] = {};
    // The payload is cut to its buffer: a data_length of 200 sends 64 bytes.
    const u32 length = F_Ping.data_length > sizeof payload ? sizeof payload : F_Ping.data_length;
    for (u32 i = 0; i < length; ++i) payload[i] = static_cast<u8>('a' + i);
    u8 frame[IPSTK_FRAME_MAX];
    const u32 n = F_EchoBuild(frame, in, in->address, F_Ping.target, F_ECHO_REQUEST, F_Ping.id, F_Ping.sequence++,
                              payload, length);
    // Counts attempts: a frame the device refuses is included.
    ++F_Ping.sent;
    F_Send(in, frame, n);
}

}  // namespace

int IPSTK_Start(const IPSTK_KernelAdapter* adapter) {
    // The warning hook is not required here, so F_Send tests it before use.
    if (adapter == nullptr || adapter->count_sem_create == nullptr || adapter->count_sem_pend == nullptr ||
        adapter->count_sem_post == nullptr || adapter->address_parse == nullptr)
        return -1;
    F_Kernel = adapter;
    return 0;
}

// The address serves as a token that IPSTK_InterfaceAdd compares; its content is not read.
void* IPSTK_EthernetLinkLayerGet(void) { return F_Kernel != nullptr ? &F_EthernetLinkLayer : nullptr; }

IPSTK_If IPSTK_InterfaceAdd(const char* name, void* link_layer, const IPSTK_Driver* driver) {
    if (F_Kernel == nullptr || name == nullptr || name[0] == '\0' || link_layer != &F_EthernetLinkLayer ||
        driver == nullptr || F_InterfaceCount >= IPSTK_INTERFACES_MAX)
        return nullptr;
    IPSTK_If in = &F_Interfaces[F_InterfaceCount++];
    std::memset(static_cast<void*>(in), 0, sizeof *in);
    // The last byte is left out of the copy and stays zero from the memset, so a long name is cut
    // but still terminated.
    std::strncpy(in->name, name, sizeof in->name - 1);
    in->driver = driver;
    if (F_Kernel->count_sem_create(&in->rx_semaphore) != 0) return nullptr;
    return in;
}

int IPSTK_InterfaceConfig(IPSTK_If in, u32 address, u32 mask, u32, u32 buffers_per_frame) {
    if (in == nullptr) return 22;  // EINVAL
    if (address == 0xFFFFFFFFu || mask == 0xFFFFFFFFu) return 22;
    // Stored before the driver is opened, so its open function can already read them through the
    // getters.
    in->address = address;
    in->mask = mask;
    in->buffers_per_frame = buffers_per_frame == 0 ? 1 : buffers_per_frame;
    if (in->driver->open(in) != 0) return 19;  // ENODEV
    // Set after a successful open, so F_RouteFor passes over an interface whose driver failed.
    in->open = 1;
    return 0;
}

u32 IPSTK_InterfaceAddressGet(IPSTK_If in) { return in != nullptr ? in->address : 0; }
u32 IPSTK_InterfaceMaskGet(IPSTK_If in) { return in != nullptr ? in->mask : 0; }
u32 IPSTK_InterfaceBuffersPerFrame(IPSTK_If in) { return in != nullptr ? in->buffers_per_frame : 1; }

// A second close does nothing. The flag falls before the driver closes, so routing stops choosing
// the interface first.
void IPSTK_InterfaceClose(IPSTK_If in) {
    if (in == nullptr || !in->open) return;
    in->open = 0;
    in->driver->close(in);
}

void IPSTK_DriverDataSet(IPSTK_If in, void* data) { in->driver_data = data; }
void* IPSTK_DriverDataGet(IPSTK_If in) { return in != nullptr ? in->driver_data : nullptr; }

void IPSTK_SendComplete(IPSTK_If) {}

void IPSTK_ReceiveNotify(IPSTK_If in) { F_Kernel->count_sem_post(in->rx_semaphore); }
// Posts the same semaphore as a received frame, so a task returning from IPSTK_ReceiveWait may
// find no frame waiting.
void IPSTK_DriverWake(IPSTK_If in) { F_Kernel->count_sem_post(in->rx_semaphore); }
void IPSTK_ReceiveWait(IPSTK_If in) { F_Kernel->count_sem_pend(in->rx_semaphore); }

// Lends one of the interface's two receive buffers, or null when both are taken. The driver has to
// return the same handle from its receive function, because that is how the buffer gets freed.
u8* IPSTK_DriverBufferGet(IPSTK_If in, void** handle) {
    for (F_RxBuffer& b : in->rx) {
        if (!b.used) {
            b.used = 1;
            *handle = &b;
            return b.data;
        }
    }
    return nullptr;
}

// Drains the driver, so one wake-up may serve several frames and a later one may find nothing to
// do.
void IPSTK_ReceiveProcess(IPSTK_If in) {
    for (;;) {
        u8* data = nullptr;
        u32 length = 0;
        void* handle = nullptr;
        if (in->driver->receive(in, &data, &length, &handle) != 0) return;
        F_Frame(in, data, length);
        if (in->driver->free_receive_buffer != nullptr) in->driver->free_receive_buffer(in, handle);
        // Released last: F_Frame reads the data in place, and a buffer freed earlier could be lent
        // out again while still in use.
        static_cast<F_RxBuffer*>(handle)->used = 0;
    }
}

void IPSTK_TimerUpdate(void) {}

void IPSTK_TimerExecute(void) {
    if (!F_Ping.used) return;
    // With a one-second interval the countdown starts at 10: nine passes return here, and the
    // tenth reaches 0 and sends.
    if (F_Ping.countdown > 0 && --F_Ping.countdown > 0) return;
    F_Ping.countdown = F_Ping.interval_passes;
    F_PingSend();
}

u32 IPSTK_DefaultGatewayGet(void) { return F_Gateway; }
void IPSTK_DefaultGatewaySet(u32 gateway) { F_Gateway = gateway; }

int IPSTK_PingStart(const char* target, u32 interval_seconds, u32 data_length, IPSTK_PingRecord** ping) {
    if (F_Kernel == nullptr || F_Ping.used || target == nullptr) return -1;
    const u32 address = F_Kernel->address_parse(target);
    // A target that parses to 0 or has no open interface is refused before the record is touched.
    if (address == 0 || F_RouteFor(address) == nullptr) return -1;
    F_Ping = IPSTK_PingRecord{};
    F_Ping.used = 1;
    F_Ping.target = address;
    // An interval of 0 is taken as one second, 10 passes.
    F_Ping.interval_passes = (interval_seconds == 0 ? 1 : interval_seconds) * F_PASSES_PER_SECOND;
    F_Ping.countdown = 1;
    F_Ping.data_length = data_length;
    // A new id per series keeps late replies to an earlier one from being counted.
    F_Ping.id = F_NextPingId++;
    *ping = &F_Ping;
    F_PingSend();
    // Starts the full interval after the first request, so the next timer pass does not send a
    // second one at once.
    F_Ping.countdown = F_Ping.interval_passes;
    return 0;
}

int IPSTK_PingStatisticsGet(IPSTK_PingRecord* ping, u32* sent, u32* received) {
    if (ping == nullptr || !ping->used) return -1;
    *sent = ping->sent;
    *received = ping->received;
    return 0;
}

// Clearing the flag stops the timer's sending and the counting of replies, and lets
// IPSTK_PingStart reuse the record, so the pointer must not be used afterwards.
void IPSTK_PingClose(IPSTK_PingRecord* ping) {
    if (ping != nullptr) ping->used = 0;
}

u32 IPSTK_DroppedCountGet(void) { return F_Dropped; }
