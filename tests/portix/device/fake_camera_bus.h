// An adapter manager with cameras inside it, for the device, stream and factory tests: no
// sockets, no threads, no waiting. Datagrams sent to a camera are answered at once, the answer
// queued on the sending slot, so every GVCP transaction completes inside the call. Datagrams
// from elsewhere (events, test packets, junk) are injected by the test. The stream operations
// are recorded with their arguments and answer what the test scripted.
//
// With SimulateWaits(true) a wait for data that finds none advances the installed clock by the
// communication timeout, so tests with a CManualClock see time pass as the manager would.
#pragma once

#include <arpa/inet.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gev/GvcpWire.h"
#include "platform/Clock.h"
#include "portix/protocol/AcquisitionRecords.h"
#include "portix/protocol/NICManager.h"
#include "portix/system/TLC.h"

namespace devicetest {

constexpr uint32_t kHostIp = 0x7F000001;    // 127.0.0.1, host order (multicast joins need it)
constexpr uint32_t kCameraIp = 0x7F0000C8;  // 127.0.0.200
constexpr uint32_t kOtherIp = 0x7F0000C9;
constexpr _MAC_ADDR_TAG kHostMac{{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}};
constexpr _MAC_ADDR_TAG kCameraMac{{0x00, 0x30, 0x53, 0x0A, 0x0B, 0x0C}};
constexpr uint16_t kGvcpPort = gvcp::kGvcpPort;

// One datagram waiting on a slot, with the sender's address as a socket would report it. Address
// and port are both in network order.
struct DATAGRAM {
    std::vector<uint8_t> bytes;
    uint32_t sourceIp = 0;  // network order
    uint16_t sourcePort = 0;
};

// One datagram handed to SendSS, recorded with its destination. The port is in network order too,
// so tests compare it with htons.
struct SENT {
    uint8_t slot;
    std::vector<uint8_t> bytes;
    uint32_t ip;  // network order
    uint16_t port;
};

// The camera's side: bootstrap registers (host-order values), the URL memory and the log.
struct FAKE_CAMERA {
    uint32_t ip = kCameraIp;  // host order
    _MAC_ADDR_TAG mac = kCameraMac;
    std::string manufacturer = "Acme";
    std::string model = "X1";
    std::string version = "1.0";
    // Turning this off hides the camera from discovery, while requests sent to its address are
    // still answered.
    bool answersDiscovery = true;
    bool hearsDirectedBroadcast = true;
    bool hearsLimitedBroadcast = true;
    bool silent = false;          // answers nothing at all
    bool ignoresControl = false;  // answers discovery, but no control request
    bool heldByOther = false;     // control belongs to someone else: writes are denied
    uint32_t pathMtu = 1500;      // test packets larger than this do not arrive
    bool firesTestPackets = true;
    int testPacketPayload = -1;  // the test packet's UDP payload when >= 0, else size - 28
    // A register exists only if it has an entry here. Reading or writing another address is
    // refused as invalid, so a test removes a register by erasing it.
    std::map<uint32_t, uint32_t> registers;
    // READMEM is served from here and not from the registers. A read that goes past the end is
    // refused.
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x600, 0);  // URL registers live here
    // In order of arrival and with the value as it was sent, before the bit that fires a test
    // packet is taken out. Refused writes are not logged.
    std::vector<std::pair<uint32_t, uint32_t>> writes;             // address, value
    // Addresses asked for by READREG, including those that do not exist. READMEM leaves no entry.
    std::vector<uint32_t> reads;
    std::set<uint32_t> failingReads;  // READMEM of these addresses is refused

    FAKE_CAMERA() {
        registers[gvcp::bootstrap::CCP] = 0;
        registers[gvcp::bootstrap::HEARTBEAT_TIMEOUT] = 3000;
        registers[gvcp::bootstrap::GVCP_CAPABILITY] = 0;
        registers[gvcp::bootstrap::DEVICE_MODE] = gvcp::DEVICE_MODE_BIG_ENDIAN;
        // One stream is announced, but registers for four are created below, so a test that raises
        // this number up to four finds them in place.
        registers[gvcp::bootstrap::NUMBER_OF_STREAM_CHANNELS] = 1;
        for (uint32_t n = 0; n < 4; ++n) {
            registers[gvcp::bootstrap::SCP(n)] = 0;
            registers[gvcp::bootstrap::SCPS(n)] = 1500;
            registers[gvcp::bootstrap::SCPD(n)] = 0;
            registers[gvcp::bootstrap::SCDA(n)] = 0;
        }
        for (uint32_t a : {gvcp::bootstrap::MCP, gvcp::bootstrap::MCDA, gvcp::bootstrap::MCTT,
                           gvcp::bootstrap::MCRC}) {
            registers[a] = 0;
        }
        SetUrl(gvcp::bootstrap::FIRST_URL, "Local:camera.xml;100000;2000");
        SetUrl(gvcp::bootstrap::SECOND_URL, "http://example.invalid/camera.xml");
    }
    // Clears the whole 512-byte field first, so that nothing of a longer earlier URL remains. Text
    // of 512 characters or more fills the field and leaves no terminator.
    void SetUrl(uint32_t address, const std::string& text) {
        std::fill(memory.begin() + address, memory.begin() + address + 512, 0);
        std::memcpy(memory.data() + address, text.data(), std::min<size_t>(text.size(), 512));
    }
    // Returns the values written to one register in order, so a test can check a sequence as well
    // as the final state.
    std::vector<uint32_t> WritesTo(uint32_t address) const {
        std::vector<uint32_t> out;
        for (const auto& [a, v] : writes) {
            if (a == address) {
                out.push_back(v);
            }
        }
        return out;
    }
    // Builds the discovery answer from the camera's current fields, so a change made after
    // AddCamera shows in the next discovery.
    gvcp::DISCOVERY_ACK Record() const {
        gvcp::DISCOVERY_ACK r{};
        r.SetMac(mac.bytes);
        r.currentIp.Set(ip);
        gvcp::SetText(r.manufacturerName, sizeof(r.manufacturerName), manufacturer);
        gvcp::SetText(r.modelName, sizeof(r.modelName), model);
        gvcp::SetText(r.deviceVersion, sizeof(r.deviceVersion), version);
        return r;
    }
};

// Replaces sockets by one queue for each slot. SendSS hands a request to the matching camera and
// puts the answer in the queue of the same slot, Inject adds datagrams from elsewhere, and RecvSS
// takes them out in order. Queues, slots and logs are guarded by m_lock. The public fields that
// script the answers are not, so tests set them while no other thread uses the bus.
class CFakeCameraBus : public CNICManager {
public:
    CFakeCameraBus() {
        // The base class keeps its addresses in network order.
        m_hostIP = htonl(kHostIp);
        m_hostIPCopy = htonl(kHostIp);
        m_netmask = htonl(0xFF000000);
        m_macAddress = kHostMac;
        m_valid = 1;
        m_linkUp = 1;
        // Tests shorten the waits with CTLCOverride on their own thread.
        SetTransportSettings(TLCSettingsReader());
    }

    // Cameras are addressed by index in the order added.
    FAKE_CAMERA& AddCamera(const FAKE_CAMERA& camera = FAKE_CAMERA{}) {
        std::lock_guard guard(m_lock);
        // A deque keeps references to its elements valid when more are added at the end, so a
        // camera returned earlier can still be used.
        m_cameras.push_back(camera);
        return m_cameras.back();
    }
    // An index without a camera throws instead of returning something unusable.
    FAKE_CAMERA& Camera(size_t index = 0) { return m_cameras.at(index); }
    void SimulateWaits(bool on) { m_simulateWaits = on; }
    // Called when a discovery is broadcast, after the cameras answered: may add datagrams.
    std::function<void(uint16_t reqId, std::vector<DATAGRAM>&)> onDiscovery;
    // Called at the start of every wait for data, before the queue is looked at.
    std::function<void()> onWait;

    // Queues a datagram on the slot open for port (host order); false when none is open.
    bool Inject(uint16_t portHostOrder, const std::vector<uint8_t>& bytes, uint32_t sourceIp,
                uint16_t sourcePortHostOrder) {
        std::lock_guard guard(m_lock);
        // Ports are stored in network order, so the one given is converted before the search.
        const int slot = SlotOfPortLocked(htons(portHostOrder));
        if (slot < 0) {
            return false;
        }
        // The datagram stays queued until RecvSS takes it or the slot is closed. Nothing checks
        // the sender here, so tests can use foreign addresses.
        m_queues[slot].push_back(DATAGRAM{bytes, htonl(sourceIp), htons(sourcePortHostOrder)});
        return true;
    }

    // What happened.
    std::vector<SENT> Sent() {
        // The log is copied under the lock, so the caller can look at it while the bus goes on
        // working.
        std::lock_guard guard(m_lock);
        return m_sent;
    }
    // Discoveries sent to the directed broadcast, to the limited broadcast, to one address.
    int Broadcasts() {
        std::lock_guard guard(m_lock);
        return m_broadcasts;
    }
    int LimitedBroadcasts() {
        std::lock_guard guard(m_lock);
        return m_limitedBroadcasts;
    }
    int UnicastDiscoveries() {
        std::lock_guard guard(m_lock);
        return m_unicastDiscoveries;
    }
    std::vector<std::string> Calls() {
        std::lock_guard guard(m_lock);
        return m_calls;
    }
    bool Called(const std::string& call) {
        std::lock_guard guard(m_lock);
        // The whole string has to match, arguments included: "FlushQueue 0" is not found by
        // "FlushQueue".
        return std::find(m_calls.begin(), m_calls.end(), call) != m_calls.end();
    }
    void ClearCalls() {
        std::lock_guard guard(m_lock);
        m_calls.clear();
    }
    // Open slots by port (host order).
    std::set<uint16_t> OpenPorts() {
        std::lock_guard guard(m_lock);
        std::set<uint16_t> ports;
        for (size_t i = 0; i < kMaxSlots; ++i) {
            if (m_open[i]) {
                // The set has one entry for each open port, converted back to host order.
                ports.insert(ntohs(m_ports[i]));
            }
        }
        return ports;
    }
    // Lists each attempt in order, including those refused and those that got a slot already open.
    // OpenPorts shows what is open now.
    std::vector<uint16_t> OpenedPorts() {
        std::lock_guard guard(m_lock);
        return m_openedPorts;
    }
    // The timeout each wait for data on port was given.
    std::vector<uint32_t> WaitTimeouts(uint16_t portHostOrder) {
        std::lock_guard guard(m_lock);
        // A port that was never waited on gets an empty entry here, so the answer is an empty list
        // and not an error.
        return m_waitTimeouts[portHostOrder];
    }
    int WaitsOn(uint16_t portHostOrder) {
        std::lock_guard guard(m_lock);
        return m_waitsByPort[portHostOrder];
    }

    // Scripted answers of the stream operations.
    int configChannelResult = 1;
    int registerFailures = 0;                      // RegisterSemaphore calls that fail from now on
    // Used up from the front, one for each WaitForBuffer call.
    std::deque<std::pair<int, bool>> waitResults;  // result, buffer delivered
    int statusResult = 0;
    // How many bytes of statusValue GetStatus hands out. It must not exceed 8, the size of that
    // value, and zero leaves the caller's data and size untouched.
    uint32_t statusValueSize = 8;
    uint64_t statusValue = 0;
    std::set<uint16_t> refusedPorts;  // OpenSS fails for these (host order)
    bool refuseEveryPort = false;

    // ---- CNICManager --------------------------------------------------------------------

    uint8_t OpenSS(uint16_t port, int blocking) override {
        std::lock_guard guard(m_lock);
        // Logged before the refusal, so tests also see the ports that were tried in vain.
        m_openedPorts.push_back(ntohs(port));
        if (refuseEveryPort || refusedPorts.count(ntohs(port)) != 0) {
            return kInvalidSlot;
        }
        // A port that is already open gives its existing slot again, with its queue intact. There
        // is no count of users, so the first CloseSS closes it for both.
        if (const int existing = SlotOfPortLocked(port); existing >= 0) {
            return static_cast<uint8_t>(existing);
        }
        for (uint8_t slot = 0; slot < kMaxSlots; ++slot) {
            if (!m_open[slot]) {
                m_open[slot] = true;
                m_ports[slot] = port;
                // A slot is used again after closing, and datagrams meant for its former port must
                // not appear on the new one.
                m_queues[slot].clear();
                return slot;
            }
        }
        return kInvalidSlot;
    }
    // Drops what is still queued. Slots out of range are ignored, so closing kInvalidSlot does no
    // harm when it lies beyond the last slot.
    void CloseSS(uint8_t slot) override {
        std::lock_guard guard(m_lock);
        if (slot < kMaxSlots) {
            m_open[slot] = false;
            m_ports[slot] = 0;
            m_queues[slot].clear();
        }
    }
    // Records the datagram and then answers it inside the same call: discovery requests go to the
    // cameras that hear them, other commands to the camera with the destination address. The full
    // length is returned even when no camera answers, as a UDP send gives no sign of a lost
    // datagram.
    short SendSS(uint8_t slot, const void* data, uint32_t length, uint32_t ip, uint16_t port,
                 const _MAC_ADDR_TAG* mac) override {
        std::lock_guard guard(m_lock);
        if (slot >= kMaxSlots || !m_open[slot] || data == nullptr) {
            return -1;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Recorded before it is examined, so traffic that is no GVCP command shows up in Sent as
        // well.
        m_sent.push_back(SENT{slot, {bytes, bytes + length}, ip, port});
        // Datagrams to another port, such as an event acknowledge to port 4321, are recorded but
        // reach no camera.
        if (ntohs(port) != kGvcpPort) {
            return static_cast<short>(length);
        }
        gvcp::COMMAND_VIEW command;
        // Malformed commands are dropped without an answer.
        if (!gvcp::DecodeCommand(bytes, length, command)) {
            return static_cast<short>(length);
        }
        if (command.command == gvcp::GVCP_DISCOVERY_CMD) {
            const bool directed = ip == IPBroadcastAddress();
            const bool limited = ip == 0xFFFFFFFFu;
            // The nested condition selects one of three counters and the increment applies to that
            // one: directed first, then limited, otherwise a single address.
            ++(directed ? m_broadcasts : limited ? m_limitedBroadcasts : m_unicastDiscoveries);
            std::vector<DATAGRAM> answers;
            for (FAKE_CAMERA& camera : m_cameras) {
                // A broadcast is heard according to the camera's own switches, while a request to
                // one address is heard by the camera that has it.
                const bool hears = directed  ? camera.hearsDirectedBroadcast
                                   : limited ? camera.hearsLimitedBroadcast
                                             : htonl(camera.ip) == ip;
                if (hears && camera.answersDiscovery && !camera.silent) {
                    std::vector<uint8_t> ack(gvcp::kMaxDatagram);
                    // The acknowledge carries the request id of the command, by which the sender
                    // matches it. The buffer is then cut to the encoded length.
                    ack.resize(gvcp::EncodeDiscoveryAck(ack.data(), ack.size(), command.reqId,
                                                        camera.Record()));
                    answers.push_back(DATAGRAM{ack, htonl(camera.ip), htons(kGvcpPort)});
                }
            }
            // Once per discovery: scripted extras come with its first request.
            if (onDiscovery && !limited) {
                onDiscovery(command.reqId, answers);
            }
            // The answers go to the slot that sent the request, in the order of the cameras,
            // followed by whatever onDiscovery added.
            for (DATAGRAM& answer : answers) {
                m_queues[slot].push_back(std::move(answer));
            }
            return static_cast<short>(length);
        }
        for (FAKE_CAMERA& camera : m_cameras) {
            if (htonl(camera.ip) == ip && !camera.silent && !camera.ignoresControl) {
                // The command is carried out even when no acknowledge was asked for, so a write
                // takes effect although nothing is queued.
                std::vector<uint8_t> answer = Answer(camera, command);
                if (!answer.empty() && command.AckRequired()) {
                    // The request's destination becomes the answer's source, as with a real camera
                    // that replies from the port it was addressed on.
                    m_queues[slot].push_back(DATAGRAM{answer, ip, port});
                }
            }
        }
        return static_cast<short>(length);
    }
    short RecvSS(uint8_t slot, void* buffer, int32_t* length, uint32_t* sourceIp,
                 uint16_t* sourcePort, _MAC_ADDR_TAG* sourceMac) override {
        std::lock_guard guard(m_lock);
        // Never waits: an empty queue, a closed slot or a buffer without room gives 0. Waiting is
        // left to IsDataAvailable.
        if (slot >= kMaxSlots || !m_open[slot] || m_queues[slot].empty() || length == nullptr ||
            *length <= 0) {
            return 0;
        }
        DATAGRAM datagram = std::move(m_queues[slot].front());
        // Taken out whole. What does not fit in the buffer is lost and does not come with the next
        // call, as with a UDP socket.
        m_queues[slot].pop_front();
        const size_t n = std::min(datagram.bytes.size(), static_cast<size_t>(*length));
        std::memcpy(buffer, datagram.bytes.data(), n);
        *length = static_cast<int32_t>(n);
        if (sourceIp != nullptr) {
            *sourceIp = datagram.sourceIp;
        }
        if (sourcePort != nullptr) {
            *sourcePort = datagram.sourcePort;
        }
        return static_cast<short>(n);
    }
    short RecvSSMessage(uint8_t slot, void* buffer, int32_t* length, uint32_t* sourceIp,
                        uint16_t* sourcePort, _MAC_ADDR_TAG* sourceMac) override {
        // Messages share the one queue of their slot, so both calls take from the same datagrams.
        return RecvSS(slot, buffer, length, sourceIp, sourcePort, sourceMac);
    }
    // Reports whether a datagram is queued and counts the question. It returns at once, and with
    // simulated waits an empty queue costs the timeout on the installed clock.
    int IsDataAvailable(uint8_t slot, uint32_t timeout) override {
        // Called before the lock is taken, so the hook may inject a datagram that this same call
        // then finds.
        if (onWait) {
            onWait();
        }
        bool available;
        {
            std::lock_guard guard(m_lock);
            available = slot < kMaxSlots && m_open[slot] && !m_queues[slot].empty();
            if (slot < kMaxSlots) {
                const uint16_t port = ntohs(m_ports[slot]);
                // Counted by port and not by slot, so the count goes on when a channel is closed
                // and opened again. Asking for a closed slot counts under port 0.
                ++m_waitsByPort[port];
                m_waitTimeouts[port].push_back(timeout);
            }
        }
        if (!available && m_simulateWaits) {
            // Outside the lock, so other threads can use the bus meanwhile. The result was fixed
            // before the sleep, so a datagram that arrives during it is seen by the next call.
            platform::Clock().Sleep(timeout);
        }
        return available ? 1 : 0;
    }
    _MAC_ADDR_TAG* ArpLookForIP(uint32_t) override {
        // The caller gets a pointer, so the address must outlive the call. Each thread has its
        // own, which keeps one caller from changing another's. It is all zeros unless a caller
        // writes to it.
        thread_local _MAC_ADDR_TAG mac{};
        return &mac;
    }
    void GetMacAddress(_MAC_ADDR_TAG* mac) override { *mac = m_macAddress; }
    int GetNICType() override { return 4; }
    int ConfigChannel(int index, uint8_t slot, uint32_t deviceIp, uint16_t port,
                      CDeviceRegisterAccess*) override {
        // The port is logged as the number passed in, without a change of byte order.
        Record("ConfigChannel " + std::to_string(index) + " " + std::to_string(port));
        return configChannelResult;
    }
    int StartGrab(int, uint16_t) override { return 1; }
    int StopGrab(int, uint16_t) override { return 1; }
    int GetImageInfo(int, short, uint32_t, void*, int) override { return 0; }
    int GetStats(int, short, void*) override { return 0; }
    int UnlockImage(int index) override {
        Record("UnlockImage " + std::to_string(index));
        return 1;
    }
    int AllocateMemory(int, int, int, uint32_t) override { return 1; }
    void FreeMemory() override {}
    uint64_t GetMemoryAllocation() override { return 4096; }
    // Only recorded: GetMemoryAllocation goes on answering 4096 whatever is set here.
    void SetMemoryAllocation(uint64_t bytes) override {
        Record("SetMemoryAllocation " + std::to_string(bytes));
    }
    void RaiseParallelBit(int) override {}
    void LowerParallelBit(int) override {}
    void ToggleParallelBit(int) override {}
    // Gives the same id to each buffer, so tests cannot tell two buffers apart by it. Revoking one
    // then appears in the log as "RevokeBuffer 4096".
    int AnnounceBuffer(void*, uint32_t size, void*, uintptr_t* id) override {
        Record("AnnounceBuffer " + std::to_string(size));
        *id = 0x1000;
        return 0;
    }
    int RevokeBuffer(uintptr_t id, void**, void**) override {
        Record("RevokeBuffer " + std::to_string(id));
        return 0;
    }
    // Succeeds without allocating and leaves the output pointers as they were.
    int AllocAndAnnounceBuffer(uint32_t size, void*, void**, uintptr_t*) override {
        Record("AllocAndAnnounceBuffer " + std::to_string(size));
        return 0;
    }
    int QueueBuffer(uintptr_t id) override {
        Record("QueueBuffer " + std::to_string(id));
        return 0;
    }
    int FlushQueue(int type) override {
        Record("FlushQueue " + std::to_string(type));
        return 0;
    }
    int GetStatus(int command, void* data, uint32_t* size) override {
        Record("GetStatus " + std::to_string(command));
        // As the managers do: the value goes out whatever the caller's size says.
        if (statusValueSize != 0) {
            // Copies the first bytes of the value as they lie in memory. With a size of 4 on a
            // little-endian host that is the low half.
            std::memcpy(data, &statusValue, statusValueSize);
            *size = statusValueSize;
        }
        return statusResult;
    }
    int GetBufferInfo(uintptr_t id, BUF_INFO*, uint32_t*) override {
        Record("GetBufferInfo " + std::to_string(id));
        return 0;
    }
    int StartAcquisition(CImageStream* stream, uint32_t flags, uint64_t count) override {
        // Remembered so that a test can check which stream was started. The pointer is not owned
        // and is not cleared when the acquisition stops.
        lastStarted = stream;
        Record("StartAcquisition " + std::to_string(flags) + " " + std::to_string(count));
        return 0;
    }
    int StopAcquisition(uint32_t flags) override {
        Record("StopAcquisition " + std::to_string(flags));
        return 0;
    }
    // Takes the next scripted result without waiting, whatever the timeout says. With none left it
    // answers a timeout and no buffer.
    int WaitForBuffer(uint32_t timeoutMs, uint32_t, ACQ_INFO* info, void**) override {
        std::pair<int, bool> next{GC_ERR_TIMEOUT, false};
        {
            std::lock_guard guard(m_lock);
            if (!waitResults.empty()) {
                next = waitResults.front();
                waitResults.pop_front();
            }
        }
        if (info != nullptr) {
            // The flag lies at a fixed byte offset in the record, so it is set through raw bytes.
            // The other bytes stay as the caller left them.
            reinterpret_cast<uint8_t*>(info)[kAcqInfoDeliveredOffset] = next.second ? 1 : 0;
        }
        return next.first;
    }
    int SendRawPacket(const uint8_t*, uint32_t) override { return 1; }
    uint16_t GetNextReqId(uint32_t) override { return 0; }

    CImageStream* lastStarted = nullptr;

private:
    // Takes the lock itself. The text is the operation's name and its arguments with single
    // spaces, as in "StartAcquisition 0 5", and tests compare it exactly.
    void Record(const std::string& call) {
        std::lock_guard guard(m_lock);
        m_calls.push_back(call);
    }
    // The caller holds m_lock. Closed slots are skipped, so the zero left in their port is never
    // taken for a match. Gives -1 when the port is not open.
    int SlotOfPortLocked(uint16_t portNetworkOrder) const {
        for (size_t i = 0; i < kMaxSlots; ++i) {
            if (m_open[i] && m_ports[i] == portNetworkOrder) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Carries out one command on the camera and returns the encoded acknowledge. Runs under the
    // lock held by SendSS. An empty result means that the camera stays silent.
    std::vector<uint8_t> Answer(FAKE_CAMERA& camera, const gvcp::COMMAND_VIEW& c) {
        std::vector<uint8_t> out(gvcp::kMaxDatagram);
        size_t n = 0;
        switch (c.command) {
            case gvcp::GVCP_READREG_CMD: {
                std::vector<uint8_t> values(c.payloadSize);
                // A request may ask for several registers, four bytes of address each: 12 bytes of
                // payload are three registers, and their values are returned in the same order.
                for (size_t i = 0; i < c.payloadSize / 4; ++i) {
                    const uint32_t address = wire::LoadBE32(c.payload + 4 * i);
                    camera.reads.push_back(address);
                    auto found = camera.registers.find(address);
                    // One unknown address refuses the whole request, and the values gathered
                    // before it are not sent.
                    if (found == camera.registers.end()) {
                        n = gvcp::EncodeEmptyAck(out.data(), out.size(),
                                                 gvcp::GEV_STATUS_INVALID_ADDRESS,
                                                 gvcp::GVCP_READREG_ACK, c.reqId);
                        out.resize(n);
                        return out;
                    }
                    wire::StoreBE32(values.data() + 4 * i, found->second);
                }
                n = gvcp::EncodeReadRegAck(out.data(), out.size(), 0, c.reqId, values.data(),
                                           values.size() / 4);
                break;
            }
            case gvcp::GVCP_WRITEREG_CMD: {
                uint32_t index = 0;
                uint16_t status = 0;
                // Each write is an address and a value of four bytes. They are applied one by one
                // and the first failure ends the loop, so earlier writes stay in effect. If the
                // second of three fails, index is 1, which the acknowledge reports.
                for (; index < c.payloadSize / 8; ++index) {
                    const uint32_t address = wire::LoadBE32(c.payload + 8 * index);
                    uint32_t value = wire::LoadBE32(c.payload + 8 * index + 4);
                    // Reads are still answered when another host has control, so a test can open
                    // such a camera for looking only.
                    if (camera.heldByOther) {
                        status = gvcp::GEV_STATUS_ACCESS_DENIED;
                        break;
                    }
                    if (camera.registers.count(address) == 0) {
                        status = gvcp::GEV_STATUS_INVALID_ADDRESS;
                        break;
                    }
                    camera.writes.emplace_back(address, value);
                    // Stream channels have register blocks of 0x40 bytes, with the packet size at
                    // offset 4 of each. An address 0x44 above the base gives remainder 4 and
                    // channel 1.
                    if (address >= gvcp::bootstrap::kStreamChannelBase &&
                        (address - gvcp::bootstrap::kStreamChannelBase) % 0x40 == 4) {
                        const uint32_t channel =
                            (address - gvcp::bootstrap::kStreamChannelBase) / 0x40;
                        if ((value & gvcp::SCPS_FIRE_TEST_PACKET) != 0) {
                            // The low 16 bits are the packet size, the upper ones are flags. The
                            // test packet is queued before the acknowledge, because the write is
                            // still being processed.
                            FireTestPacket(camera, channel, value & 0xFFFF);
                        }
                        // The fire bit is a command and not a setting: it is taken out before the
                        // value is stored, so reading the register back does not show it.
                        value &= ~gvcp::SCPS_FIRE_TEST_PACKET;
                    }
                    camera.registers[address] = value;
                }
                n = gvcp::EncodeWriteAck(out.data(), out.size(), status, gvcp::GVCP_WRITEREG_ACK,
                                         c.reqId, index);
                break;
            }
            case gvcp::GVCP_READMEM_CMD: {
                const uint32_t address = wire::LoadBE32(c.payload);
                // The count follows the four bytes of address and two further bytes, hence offset
                // 6.
                const uint16_t count = wire::LoadBE16(c.payload + 6);
                // The sum is made in size_t, so an address near the top of the 32-bit range cannot
                // wrap round and pass the check. A failing read is matched by its start address
                // alone.
                if (size_t{address} + count > camera.memory.size() ||
                    camera.failingReads.count(address) != 0) {
                    n = gvcp::EncodeEmptyAck(out.data(), out.size(),
                                             gvcp::GEV_STATUS_INVALID_ADDRESS,
                                             gvcp::GVCP_READMEM_ACK, c.reqId);
                    break;
                }
                n = gvcp::EncodeReadMemAck(out.data(), out.size(), c.reqId, address,
                                           camera.memory.data() + address, count);
                break;
            }
            default:
                // SendSS queues nothing for an empty answer, so the caller sees an unknown command
                // as a timeout.
                return {};
        }
        out.resize(n);
        return out;
    }

    // The camera sends one datagram filling a packet of the size to the channel's host port.
    void FireTestPacket(FAKE_CAMERA& camera, uint32_t channel, uint32_t size) {
        if (size > camera.pathMtu || !camera.firesTestPackets) {
            return;  // does not fit unfragmented: lost
        }
        // The host port is read from the channel's port register, so the test packet arrives only
        // if that was written before the size and a slot is open for it.
        const int slot = SlotOfPortLocked(
            htons(static_cast<uint16_t>(camera.registers[gvcp::bootstrap::SCP(channel)])));
        if (slot < 0) {
            return;
        }
        // The size counts the whole IP packet, so 20 bytes of IP header and 8 of UDP header are
        // taken off: 1500 leaves 1472. A scripted payload replaces this to imitate a packet of the
        // wrong length.
        const size_t payload = camera.testPacketPayload >= 0
                                   ? static_cast<size_t>(camera.testPacketPayload)
                                   : size - 28;
        m_queues[slot].push_back(
            DATAGRAM{std::vector<uint8_t>(payload, 0), htonl(camera.ip), htons(20202)});
    }

    // Recursive because SendSS calls onDiscovery while holding it, and the hook may call Inject or
    // read a log, which take it again.
    std::recursive_mutex m_lock;
    std::deque<FAKE_CAMERA> m_cameras;
    bool m_simulateWaits = false;
    bool m_open[kMaxSlots] = {};
    // In network order, as passed to OpenSS. An entry counts only while m_open is set for the
    // slot.
    uint16_t m_ports[kMaxSlots] = {};
    std::deque<DATAGRAM> m_queues[kMaxSlots];
    std::vector<SENT> m_sent;
    int m_broadcasts = 0;
    int m_limitedBroadcasts = 0;
    int m_unicastDiscoveries = 0;
    std::vector<std::string> m_calls;
    std::vector<uint16_t> m_openedPorts;
    std::map<uint16_t, std::vector<uint32_t>> m_waitTimeouts;
    std::map<uint16_t, int> m_waitsByPort;
};

// Event packets as a camera sends them.
inline std::vector<uint8_t> EventPacket(uint16_t reqId, const std::vector<gvcp::EVENT_ENTRY>& e) {
    std::vector<uint8_t> out(gvcp::kMaxDatagram);
    // The encoder returns the length used, 8 bytes and 16 for each event, and the rest of the
    // buffer is cut off.
    out.resize(gvcp::EncodeEventCmd(out.data(), out.size(), reqId, e.data(), e.size()));
    return out;
}

// Takes plain host-order numbers and stores them in wire order, so tests can write an id such as
// 0x9003 directly. Fields not given stay zero.
inline gvcp::EVENT_ENTRY Entry(uint16_t id, uint16_t channel, uint16_t block, uint64_t time) {
    gvcp::EVENT_ENTRY e{};
    e.eventId.Set(id);
    e.streamChannelIndex.Set(channel);
    e.blockId.Set(block);
    e.SetTimestamp(time);
    return e;
}

}  // namespace devicetest
