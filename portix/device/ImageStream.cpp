/*
 * Sets up and runs one image stream of a camera. Construction claims a host port, takes a receiver
 * from the adapter manager and configures the channel there; the set-up step then writes port and
 * destination to the camera's stream registers and tests the packet size, which has to come after
 * the destination because the test packet travels the same way. Buffer and acquisition calls go on
 * to the receiver, and the wait call also counts deliveries and measures their interval. The test
 * result and the delivery figures are shared between threads under the stream's lock, while the
 * claimed ports are shared by the whole process under a lock of their own.
 */
#include "portix/device/ImageStream.h"

#include "platform/FileDescriptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "platform/Adapters.h"
#include "platform/Clock.h"
#include "portix/device/Device.h"
#include "portix/errors/ErrorReporter.h"
#include "portix/errors/Status.h"
#include "portix/protocol/AcquisitionRecords.h"
#include "portix/protocol/DeviceRegisterAccess.h"

namespace {

constexpr const char* kConstructor = "CImageStream::CImageStream";
constexpr const char* kGetStatus = "CImageStream::StreamGetStatus";
// Reports made without an object name still reach the reporter's history.
constexpr const char* kNoObject = "";

// Room for any value an adapter manager answers GetStatus with (4 or 8 bytes).
constexpr uint32_t kStatusScratchSize = 64;
// Datagrams from elsewhere that the packet-size test skips before it gives up.
constexpr int kTestForeignDatagrams = 16;

}  // namespace

// A UDP socket on the host address that holds one multicast group membership; closing the
// socket leaves the group.
class CMulticastMembership {
public:
    // Both addresses are in network order. Null means that the socket, the bind or the join
    // failed; the caller then holds no membership.
    static std::unique_ptr<CMulticastMembership> Join(uint32_t hostIp, uint32_t group) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return nullptr;
        }
        // The descriptor gets its owner before the bind, so the failure return below closes the
        // socket too. The constructor is private, which rules out make_unique.
        auto membership = std::unique_ptr<CMulticastMembership>(new CMulticastMembership(fd));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // The port stays 0, so the bind takes a free one: the socket is there to hold the
        // membership, and nothing in this class reads from it.
        local.sin_addr.s_addr = hostIp;
        ip_mreq request{};
        request.imr_multiaddr.s_addr = group;
        request.imr_interface.s_addr = hostIp;
        if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
            setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0) {
            return nullptr;
        }
        membership->m_group = group;
        return membership;
    }
    CMulticastMembership(const CMulticastMembership&) = delete;
    CMulticastMembership& operator=(const CMulticastMembership&) = delete;

    uint32_t Group() const { return m_group; }

private:
    explicit CMulticastMembership(int fd) : m_fd(fd) {}
    platform::CFileDescriptor m_fd;
    uint32_t m_group = 0;  // network order
};

namespace {

// The host ports that image streams of this process hold (host order): two streams (two
// cameras behind one adapter, opened one after the other before either streams) must not
// share one, so that each camera's stream stays apart from the others all the way.
std::mutex s_streamPortLock;
// A port stays in the set from ClaimStreamHostPort until ReleaseStreamHostPort, whether or not a
// socket is bound to it at the time.
std::set<uint16_t> s_streamPorts;  // guarded by s_streamPortLock

// Kernel-chosen ports that are claimed by a stream of ours are passed over this many times.
constexpr int kPortTries = 16;

// The caller holds s_streamPortLock. The answer is the preferred port if no stream of ours claims
// it and a bind succeeds, else a kernel-chosen port that is unclaimed, else 0. The probing sockets
// close on return, so the port can then be bound by its user; the answer tells what was free at
// that moment.
uint16_t ChooseStreamHostPortLocked(uint16_t preferred) {
    const auto bindTo = [](int fd, uint16_t port) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        return bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    };
    const auto open = [] {
        return platform::CFileDescriptor(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    };
    platform::CFileDescriptor probe = open();
    if (!probe.IsValid()) {
        // Without a socket the set alone decides: an unclaimed preferred port is taken untested, a
        // claimed one gives 0.
        return s_streamPorts.count(preferred) == 0 ? preferred : 0;  // nothing to ask
    }
    // The set has to be asked as well as the kernel: a stream that was opened but is not yet
    // receiving may have no socket on its port, and a bind alone would succeed there.
    if (s_streamPorts.count(preferred) == 0 && bindTo(probe.Get(), preferred)) {
        return preferred;
    }
    // The sockets stay open until a port is found, so that each try gets another port.
    std::vector<platform::CFileDescriptor> tried;
    for (int attempt = 0; attempt < kPortTries; ++attempt) {
        platform::CFileDescriptor fd = open();
        sockaddr_in local{};
        socklen_t size = sizeof local;
        // Binding to port 0 lets the kernel choose, and getsockname then tells which port it
        // chose.
        if (!fd.IsValid() || !bindTo(fd.Get(), 0) ||
            getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) {
            return 0;
        }
        const uint16_t port = ntohs(local.sin_port);
        if (s_streamPorts.count(port) == 0) {
            return port;
        }
        tried.push_back(std::move(fd));
    }
    return 0;
}

}  // namespace

// Looks without claiming, so two calls in a row may give the same port. A stream that means to
// keep the port uses ClaimStreamHostPort.
uint16_t ChooseStreamHostPort(uint16_t preferred) {
    std::lock_guard guard(s_streamPortLock);
    return ChooseStreamHostPortLocked(preferred);
}

// Choosing and recording happen under one lock; with a gap between them two streams could be given
// the same port. A 0 (nothing found) is not recorded.
uint16_t ClaimStreamHostPort(uint16_t preferred) {
    std::lock_guard guard(s_streamPortLock);
    const uint16_t port = ChooseStreamHostPortLocked(preferred);
    if (port != 0) {
        s_streamPorts.insert(port);
    }
    return port;
}

// Releasing a port that is not in the set changes nothing.
void ReleaseStreamHostPort(uint16_t port) {
    std::lock_guard guard(s_streamPortLock);
    s_streamPorts.erase(port);
}

// The preferred port is kFirstHostPort plus the index, so channel 1 asks for the one after channel
// 0. It is claimed before the device is checked, and the destructor gives it back even if the body
// returned early. Failures do not throw: they are reported and leave an object whose set-up is
// incomplete.
CImageStream::CImageStream(CDevice* device, int index)
    : m_index(index),
      m_hostPort(ClaimStreamHostPort(static_cast<uint16_t>(kFirstHostPort + index))),
      m_device(device) {
    if (device == nullptr) {
        REPORT_ERROR(kNoObject, kConstructor, ERR_NO_VALID_CONFIGURATION);
        return;
    }
    m_nic = device->GetTheNIC();
    if (m_nic != nullptr) {
        m_receiver = m_nic->CreateStreamReceiver();
    }
    m_hostIp = m_nic != nullptr ? m_nic->GetHostIP() : 0;
    m_deviceIp = device->GetDeviceIP();
    m_deviceMac = *device->GetDeviceMAC();
    m_access = device->GetRegisterAccess();
    char name[CDevice::kTextSize + 16];
    // Index 3 of device "00-30-53-0a-0b-0c" gives "00-30-53-0a-0b-0c\Stream03". The longest device
    // name (255 characters) with a two-digit index needs 264 characters and the terminator, which
    // fits the 272 bytes here; the next line cuts the text to the member's size.
    std::snprintf(name, sizeof(name), "%s\\Stream%2.2d", device->GetNameText(), index);
    std::snprintf(m_name, sizeof(m_name), "%.*s", static_cast<int>(sizeof(m_name) - 1), name);

    // A missing manager has left m_hostIp at 0 and the receiver null. A port of 0 means that no
    // host port could be claimed.
    if (m_nic == nullptr || m_hostIp == 0 || m_deviceIp == 0 || m_hostPort == 0) {
        REPORT_ERROR(m_name, kConstructor, ERR_OUT_OF_MEMORY);
        return;
    }
    const uint8_t controlSlot =
        m_access != nullptr ? m_access->GetSocket() : CNICManager::kInvalidSlot;
    if (m_nic->ConfigChannel(index, controlSlot, m_deviceIp, GetHostPort(), m_access) == 0) {
        REPORT_ERROR(m_name, kConstructor, ERR_NO_VALID_CONFIGURATION);
        return;
    }
    if (RegisterVideoSemaphore() == 0) {
        REPORT_ERROR(m_name, kConstructor, ERR_OUT_OF_MEMORY);
        return;
    }
    // Reached when all steps above succeeded; the early returns leave their report standing.
    GetErrorReporter().ClearError();
}

// Acquisition stops before the callback is withdrawn and before the port is given back, so no
// other stream of the process can claim the port while this one is still receiving. Without a
// manager there is nothing to stop or withdraw.
CImageStream::~CImageStream() {
    if (m_nic != nullptr) {
        StreamStopAcquisition(0);
        if (m_callbackSet) {
            RemoveCallback();
        }
    }
    if (m_hostPort != 0) {
        ReleaseStreamHostPort(static_cast<uint16_t>(m_hostPort));
    }
    // The receiver (with its engine stream), the multicast membership and the video
    // semaphore go with their owners.
}

// ---- Registers -------------------------------------------------------------------------

uint16_t CImageStream::ReadRegister(uint32_t address, uint32_t* valueHostOrder) {
    // *valueHostOrder is written on success alone, so a caller's initial value survives a failure.
    if (m_access == nullptr) {
        return GVCP_HELD_ERROR;
    }
    uint32_t raw = 0;
    uint32_t count = 1;
    // The limits pointer is null except while DiscoverMTU runs, which puts its own timeout and
    // retry count there.
    const uint16_t status = m_access->ReadRegisters(&raw, &address, &count, m_testLimits.load());
    if (status != 0) {
        return status;
    }
    // The count comes back from the call; a good status without exactly one value read still
    // counts as a failure.
    if (count != 1) {
        return GVCP_HELD_ERROR;
    }
    *valueHostOrder = ntohl(raw);
    return 0;
}

uint16_t CImageStream::WriteRegister(uint32_t address, uint32_t valueHostOrder) {
    if (m_access == nullptr) {
        return GVCP_HELD_ERROR;
    }
    const uint32_t raw = htonl(valueHostOrder);
    uint32_t count = 1;
    return m_access->WriteRegisters(&raw, &address, &count, m_testLimits.load());
}

// Tests for control by writing back the value just read, which leaves the destination as it was.
// *scdaRead tells the two failures apart: false when the register could not be read, true when the
// read worked but the write was refused.
bool CImageStream::CheckControl(uint32_t* scda, bool* scdaRead) {
    *scdaRead = ReadRegister(gvcp::bootstrap::SCDA(m_index), scda) == 0;
    // Only the application that holds control may write a stream channel register.
    return *scdaRead && WriteRegister(gvcp::bootstrap::SCDA(m_index), *scda) == 0;
}

// *value is filled whenever the read worked, even if the answer is false, so a host without
// control still learns the destination. A null value is accepted.
bool CImageStream::IsControlled(uint32_t* value) {
    uint32_t scda = 0;
    bool scdaRead = false;
    const bool controlled = CheckControl(&scda, &scdaRead);
    if (scdaRead && value != nullptr) {
        *value = scda;
    }
    return controlled;
}

uint16_t CImageStream::SetStreamIPAddress(uint32_t ipNetworkOrder) {
    return WriteRegister(gvcp::bootstrap::SCDA(m_index), ntohl(ipNetworkOrder));
}

uint16_t CImageStream::SetStreamUdpPort() {
    return WriteRegister(gvcp::bootstrap::SCP(m_index), m_hostPort);
}

// Writes the whole register, so a plain size also clears the flag bits that FireTestPacket set.
// m_packetSize follows only a successful write, and *size itself is not changed.
uint16_t CImageStream::SetPacketSize(uint32_t* size) {
    if (size == nullptr) {
        return kStatusInvalidParameter;
    }
    const uint16_t status = WriteRegister(gvcp::bootstrap::SCPS(m_index), *size);
    if (status == 0) {
        m_packetSize = *size;
    }
    return status;
}

uint16_t CImageStream::SetPacketDelay(uint32_t delay) {
    // A delay that is too small is refused before anything is sent to the camera.
    if (delay < kMinPacketDelay) {
        return kStatusInvalidParameter;
    }
    return WriteRegister(gvcp::bootstrap::SCPD(m_index), delay);
}

uint16_t CImageStream::ReadPacketSize(uint16_t* size) {
    uint32_t value = 0;
    const uint16_t status = ReadRegister(gvcp::bootstrap::SCPS(m_index), &value);
    if (status != 0) {
        return status;
    }
    // The mask drops the flag bits that share the register with the size.
    const uint16_t packetSize = static_cast<uint16_t>(value & gvcp::SCPS_PACKET_SIZE_MASK);
    // Everything downstream divides by the payload a packet carries; a size without room for
    // the headers is refused here.
    if (packetSize < kMinPacketSize) {
        REPORT_ERROR(m_name, "CImageStream::ReadPacketSize", ERR_ILLEGAL_PACKET_SIZE);
        return kStatusInvalidParameter;
    }
    // With a null size the call still serves as a check that the camera's value is usable.
    if (size != nullptr) {
        *size = packetSize;
    }
    return 0;
}

uint16_t CImageStream::ReadHeartBeatRate(uint16_t* rate) {
    uint32_t value = 0;
    const uint16_t status = ReadRegister(gvcp::bootstrap::HEARTBEAT_TIMEOUT, &value);
    if (status != 0) {
        return status;
    }
    // A value outside the range is an error even though the read worked; *rate then stays
    // untouched.
    if (value < kMinHeartbeatMs || value > kMaxHeartbeatMs) {
        return kStatusLocalProblem;
    }
    if (rate != nullptr) {
        *rate = static_cast<uint16_t>(value);
    }
    return 0;
}

// ---- Set-up ----------------------------------------------------------------------------

uint32_t CImageStream::ReceiveTestPacket(uint8_t slot, uint32_t waitMs) {
    // Returns the size of the first datagram from this camera, or 0 if none came. Datagrams from
    // other senders are dropped, 17 at most (0 to kTestForeignDatagrams), and the wait starts anew
    // for each, so a busy port can stretch the total beyond waitMs.
    std::vector<uint8_t> buffer(kTestReceiveSize);
    for (int skipped = 0;
         skipped <= kTestForeignDatagrams && m_nic->IsDataAvailable(slot, waitMs) != 0; ++skipped) {
        int32_t length = static_cast<int32_t>(buffer.size());
        uint32_t sourceIp = 0;
        uint16_t sourcePort = 0;
        _MAC_ADDR_TAG sourceMac{};
        const short received =
            m_nic->RecvSS(slot, buffer.data(), &length, &sourceIp, &sourcePort, &sourceMac);
        if (received > 0 && sourceIp == m_deviceIp) {
            // kTestHeaderBytes is added to the received length so that callers can compare the
            // result directly with the packet size they asked for.
            return static_cast<uint32_t>(std::min<int32_t>(received, length)) + kTestHeaderBytes;
        }
    }
    return 0;
}

uint32_t CImageStream::FireTestPacket(uint16_t size, uint32_t waitMs) {
    // The socket must be open on the stream's port before the register write below, since that
    // write makes the camera send. It is closed again before the return, leaving the port free for
    // streaming.
    const uint8_t slot = m_nic->OpenSS(htons(GetHostPort()), 0);
    if (slot == CNICManager::kInvalidSlot) {
        return 0;
    }
    uint32_t result = 0;
    // Fragmenting is forbidden so that a packet too large for the path gets lost; in pieces it
    // would be put together again and look like a size that fits. The register keeps these flags
    // until the caller writes a plain size.
    if (WriteRegister(gvcp::bootstrap::SCPS(m_index),
                      size | gvcp::SCPS_FIRE_TEST_PACKET | gvcp::SCPS_DO_NOT_FRAGMENT) == 0) {
        result = ReceiveTestPacket(slot, waitMs);
    }
    m_nic->CloseSS(slot);
    return result;
}

uint16_t CImageStream::DiscoverMTU() {
    // Tests the one size the camera already holds; the search for a better one is
    // NegotiatePacketSize.
    if (m_nic == nullptr) {
        return GVCP_HELD_ERROR;
    }
    // One try with a longer wait for each register transaction while the test runs.
    const GVCP_LIMITS testLimits{kTestTimeoutMs, 1};
    m_testLimits = &testLimits;
    // m_testLimits points at a local variable, so it has to be reset on every way out. Being
    // declared after testLimits, this guard is destroyed first, while the limits still exist.
    struct RESTORE {
        std::atomic<const GVCP_LIMITS*>& limits;
        ~RESTORE() { limits = nullptr; }
    } restore{m_testLimits};

    uint16_t size = 0;
    uint16_t status = ReadPacketSize(&size);
    if (status != 0) {
        return status;  // nothing sensible to test or write back
    }
    // Skipped if the manager's setting turns it off or a negotiation has already settled the size;
    // the size is then just written back.
    if (m_nic->GetSetting(TLC_REGISTER_MTU_CHECK_ENABLED) != 0 && !m_sizeSettled) {
        const uint32_t result = FireTestPacket(size, kTestTimeoutMs);
        // With a size of 1500, a result of 1500 passes; a result of 0, when nothing arrived in
        // time, fails.
        status = result >= size ? 0 : kStatusBadAlignment;
        std::lock_guard guard(m_lock);
        m_testResult = result;
    }
    // Written after a failed test too, so the camera is left with its former size and without the
    // test flags. The returned status is that of the test.
    uint32_t plain = size;
    SetPacketSize(&plain);
    return status;
}

uint16_t CImageStream::NegotiatePacketSize(uint32_t maxSize, PACKET_SIZE_NEGOTIATION& result) {
    // Cleared first, so an early return leaves no figures from an earlier run.
    result = PACKET_SIZE_NEGOTIATION{};
    if (m_nic == nullptr || m_access == nullptr) {
        return GVCP_HELD_ERROR;
    }
    // The test packets go where the stream will go.
    uint32_t scda = 0;
    bool scdaRead = false;
    // A refused write becomes "access denied"; an unreadable register becomes the general held
    // error.
    if (!CheckControl(&scda, &scdaRead)) {
        return scdaRead ? gvcp::HeldStatus(gvcp::GEV_STATUS_ACCESS_DENIED) : GVCP_HELD_ERROR;
    }
    uint16_t status = SetStreamUdpPort();
    // A multicast destination stays, because writing this host's address would take the stream
    // away from the other members of the group.
    if (status == 0 && !IsMulticast(scda)) {
        status = SetStreamIPAddress(m_hostIp);
    }
    uint16_t current = 0;
    if (status == 0) {
        // The present size is the fallback for the case that no test packet arrives.
        status = ReadPacketSize(&current);
    }
    if (status != 0) {
        return status;
    }
    // 0 asks for the adapter's own MTU, with 1500 standing in when it cannot be found.
    if (maxSize == 0) {
        platform::ADAPTER_INFO adapter;
        maxSize =
            platform::FindAdapterByIp(m_hostIp, adapter) && adapter.mtu != 0 ? adapter.mtu : 1500;
    }
    // The packet size field holds 16 bits; sizes are whole words.
    maxSize = std::clamp<uint32_t>(maxSize, kMinNegotiatedSize, gvcp::SCPS_PACKET_SIZE_MASK);
    // Rounded down, so the limit is not exceeded: with a step of 4, 1502 becomes 1500.
    maxSize -= maxSize % kNegotiationStep;
    auto arrives = [&](uint32_t size, uint32_t waitMs) {
        ++result.probes;
        // The lock is taken after the probe, so readers of the test result do not wait for the
        // network. m_testResult keeps the last probe, which may be 0 although a smaller size got
        // through.
        const uint32_t received = FireTestPacket(static_cast<uint16_t>(size), waitMs);
        std::lock_guard guard(m_lock);
        m_testResult = received;
        return received >= size;
    };
    uint32_t best = 0;
    // The largest size is tried first, so a path that carries it costs one probe. If even the
    // smallest size fails, no search follows and best stays 0.
    if (arrives(maxSize, kProbeWaitMs)) {
        best = maxSize;
    } else if (arrives(kMinNegotiatedSize, kTestTimeoutMs)) {
        // The largest size that arrives lies in [good, bad).
        uint32_t good = kMinNegotiatedSize;
        uint32_t bad = maxSize;
        // Halves the range until it is no wider than one step. With good 576, bad 1500 and a step
        // of 4, the middle 1038 is rounded to 1036; if that arrives, the next probe is 1268.
        while (bad - good > kNegotiationStep) {
            uint32_t middle = good + (bad - good) / 2;
            middle -= middle % kNegotiationStep;
            // Should rounding bring the middle down to good, the range would stop shrinking;
            // leaving here makes sure that the loop ends.
            if (middle <= good) {
                break;
            }
            (arrives(middle, kProbeWaitMs) ? good : bad) = middle;
        }
        best = good;
    }
    result.testPackets = best != 0;
    // Without an arrived packet the camera's former size is written back, and testPackets tells
    // the caller that it is unproven.
    uint32_t size = best != 0 ? best : current;
    status = SetPacketSize(&size);
    if (status == 0) {
        // From now on DiscoverMTU sends no test packet for this stream, also when the former size
        // was kept.
        m_sizeSettled = true;
        result.packetSize = size;
    }
    return status;
}

uint32_t CImageStream::GetTestResult() {
    std::lock_guard guard(m_lock);
    return m_testResult;
}

// The group comes in host order, as ReadRegister delivers it, and is kept in network order. A new
// membership is obtained before it replaces the old one, so a failed join leaves the old one in
// place.
bool CImageStream::JoinMulticast(uint32_t groupHostOrder) {
    const uint32_t group = htonl(groupHostOrder);
    if (m_multicast && m_multicast->Group() == group) {
        return true;  // joined at an earlier set-up
    }
    auto membership = CMulticastMembership::Join(m_hostIp, group);
    if (!membership) {
        return false;
    }
    m_multicast = std::move(membership);
    return true;
}

// In network order; 0 when no group is joined.
uint32_t CImageStream::GetMulticastGroup() const {
    return m_multicast ? m_multicast->Group() : 0;
}

int CImageStream::InitImageStream() {
    // Returns 1 on success and 0 after a report. May be called again: the destination is written
    // anew and a group already joined is kept.
    if (m_nic == nullptr || m_access == nullptr) {
        REPORT_ERROR(m_name, "CImageStream::InitImageStream", ERR_BAD_OBJECT);
        return 0;
    }
    uint32_t scda = 0;
    bool scdaRead = false;
    uint16_t status = 0;
    if (CheckControl(&scda, &scdaRead)) {
        // The statuses are merged with OR, so one failure is enough to fail the set-up, and the
        // later steps run even after an earlier one failed.
        status |= SetStreamUdpPort();
        if (!IsMulticast(scda)) {
            status |= SetStreamIPAddress(m_hostIp);
        }
        status |= DiscoverMTU();
    } else {
        // Another host controls the camera: take its packet size as it is.
        uint16_t size = 0;
        status = ReadPacketSize(&size);
        if (status == 0) {
            m_packetSize = size;
        }
    }
    // A host that only watches a multicast stream joins the group too.
    if (scdaRead && IsMulticast(scda) && !JoinMulticast(scda)) {
        // Reported but not fatal: the set-up still succeeds if the register work did.
        REPORT_ERROR(m_name, "CImageStream::InitImageStream", ERR_SOCKET_OPEN);
    }
    if (status != 0) {
        // The register status is merged into the error code, so the report carries both.
        REPORT_ERROR(kNoObject, "CImageStream::InitImageStream", ERR_GVCP_COMMUNICATION | status);
        return 0;
    }
    std::lock_guard guard(m_lock);
    m_delivered = 0;
    return 1;
}

// ---- Registrations and manager pass-throughs -------------------------------------------

int CImageStream::SetCallback(NIC_CALLBACK callback, void* userPointer) {
    if (m_nic == nullptr) {
        return 0;
    }
    const int result = m_nic->RegisterCallback(callback, userPointer, m_hostIp, GetHostPort());
    m_callback = callback;
    m_callbackUser = userPointer;
    // Set whatever the manager answered, so the destructor withdraws the registration in either
    // case.
    m_callbackSet = true;
    return result;
}

void CImageStream::RemoveCallback() {
    if (m_nic != nullptr) {
        m_nic->RegisterCallback(nullptr, nullptr, m_hostIp, GetHostPort());
    }
    m_callback = nullptr;
    m_callbackUser = nullptr;
    m_callbackSet = false;
}

// The manager is handed a plain pointer under the camera's address and the host port; the
// semaphore itself belongs to this object.
int CImageStream::RegisterVideoSemaphore() {
    if (m_nic == nullptr) {
        return 0;
    }
    m_videoSemaphore = std::make_unique<platform::CSemaphore>(0, 256);
    m_semaphoreRegistered =
        m_nic->RegisterSemaphore(m_videoSemaphore.get(), m_deviceIp, GetHostPort()) != 0;
    return m_semaphoreRegistered ? 1 : 0;
}

int CImageStream::LinkStateChanged() const {
    return m_nic != nullptr ? m_nic->LinkStateChanged() : 0;
}

uint64_t CImageStream::GetAllocatedMemory() {
    return m_nic != nullptr ? m_nic->GetMemoryAllocation() : 0;
}

void CImageStream::SetAllocatedMemory(uint64_t bytes) {
    if (m_nic != nullptr) {
        m_nic->SetMemoryAllocation(bytes);
    }
}

// Goes to the manager by image index, unlike StreamQueueBuffer, which goes to the receiver by
// buffer id.
int CImageStream::QueueBuffer(int index) {
    return m_nic != nullptr ? m_nic->UnlockImage(index) : 0;
}

// ---- Data-stream operations ------------------------------------------------------------

int CImageStream::StreamAnnounceBuffer(void* buffer, uint32_t size, void* userPointer,
                                       uintptr_t* id) {
    if (m_nic == nullptr || m_receiver == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, "CImageStream::StreamAnnounceBuffer");
    }
    // Noted before the receiver answers, so it also holds the size of an announcement that was
    // refused.
    m_lastAnnouncedSize = size;
    return m_receiver->AnnounceBuffer(buffer, size, userPointer, id);
}

int CImageStream::StreamRevokeBuffer(uintptr_t id, void** buffer, void** userPointer) {
    if (m_nic == nullptr || m_receiver == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, "CImageStream::StreamRevokeBuffer");
    }
    return m_receiver->RevokeBuffer(id, buffer, userPointer);
}

int CImageStream::StreamAllocAndAnnounceBuffer(uint32_t size, void* userPointer, void** buffer,
                                               uintptr_t* id) {
    if (m_nic == nullptr || m_receiver == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, "CImageStream::StreamAllocAndAnnounceBuffer");
    }
    // Unlike StreamAnnounceBuffer, this leaves m_lastAnnouncedSize as it is.
    return m_receiver->AllocAndAnnounceBuffer(size, userPointer, buffer, id);
}

int CImageStream::StreamQueueBuffer(uintptr_t id) {
    if (m_nic == nullptr || m_receiver == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, "CImageStream::StreamQueueBuffer");
    }
    return m_receiver->QueueBuffer(id);
}

int CImageStream::StreamFlushQueue(int queueType) {
    if (m_nic == nullptr || m_receiver == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, "CImageStream::StreamFlushQueue");
    }
    return m_receiver->FlushQueue(queueType);
}

int CImageStream::StreamGetBufferInfo(uintptr_t id, BUF_INFO* info, uint32_t* size) {
    if (m_nic == nullptr || m_receiver == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, "CImageStream::StreamGetBufferInfo");
    }
    return m_receiver->GetBufferInfo(id, info, size);
}

int CImageStream::StreamStartAcquisition(uint32_t flags, uint64_t count) {
    if (m_nic == nullptr || m_receiver == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, "CImageStream::StreamStartAcquisition");
    }
    {
        // Reset before the receiver starts; afterwards, a buffer delivered at once to a waiting
        // thread could be wiped from the count.
        std::lock_guard guard(m_lock);
        m_delivered = 0;
        m_lastCounter = 0;
        m_intervalUs = 0;
    }
    // The settings are copied at each start, so these members do not follow a change made during
    // acquisition.
    m_maxRetransTime = m_nic->GetSetting(TLC_REGISTER_MAX_RETRANS_TIME);
    m_maxImageTime = m_nic->GetSetting(TLC_REGISTER_MAX_IMAGE_TIME);
    m_retransEnabled = m_nic->GetSetting(TLC_REGISTER_RETRANS_ENABLED);
    return m_receiver->StartAcquisition(this, flags, count);
}

int CImageStream::StreamStopAcquisition(uint32_t flags) {
    if (m_nic == nullptr || m_receiver == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, "CImageStream::StreamStopAcquisition");
    }
    return m_receiver->StopAcquisition(flags);
}

int CImageStream::StreamWaitForBuffer(uint32_t timeoutMs, uint32_t flags, ACQ_INFO* info,
                                      void** buffer) {
    if (m_nic == nullptr || m_receiver == nullptr) {
        return TRACE_RETURN(GC_ERR_ERROR, "CImageStream::StreamWaitForBuffer");
    }
    // The delivered byte in the caller's record is cleared first, since a reused record could
    // still carry the mark of the previous buffer.
    uint8_t* delivered = info != nullptr ? reinterpret_cast<uint8_t*>(info) : nullptr;
    if (delivered != nullptr) {
        delivered[kAcqInfoDeliveredOffset] = 0;
    }
    const int result = m_receiver->WaitForBuffer(timeoutMs, flags, info, buffer);
    // With a record its delivered byte decides, whatever the result code says; without one,
    // success is the only sign of a delivery.
    const bool came =
        delivered != nullptr ? delivered[kAcqInfoDeliveredOffset] != 0 : result == GC_ERR_SUCCESS;
    if (!came) {
        return result;  // a poll that timed out says nothing about the buffer interval
    }
    platform::IClock& clock = platform::Clock();
    const uint64_t now = clock.QueryPerformanceCounter();
    // At least 1, because the interval is divided by it.
    const uint64_t frequency = std::max<uint64_t>(clock.QueryPerformanceFrequency(), 1);
    std::lock_guard guard(m_lock);
    ++m_delivered;
    // The first buffer after a start has no predecessor to measure from.
    if (m_delivered >= 2) {
        const uint64_t ticks = now - m_lastCounter;
        // Whole seconds and the rest are converted separately, so the multiplication does not
        // overflow for long intervals. At a frequency of 1000000000, 2040000000 ticks give 2000000
        // + 40000 = 2040000 microseconds.
        m_intervalUs = ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
    }
    m_lastCounter = now;
    return result;
}

int CImageStream::StreamGetStats(void* stats) {
    return m_receiver != nullptr ? m_receiver->GetStats(stats) : 0;
}

bool CImageStream::StreamSetReadyNotify(void (*routine)(void* context), void* context) {
    return m_receiver != nullptr && m_receiver->SetReadyNotify(routine, context);
}

uint32_t CImageStream::GetDeliveredCount() {
    std::lock_guard guard(m_lock);
    return m_delivered;
}

// Answers the test result and the buffer interval itself and asks the receiver for the rest. With
// null data the call just tells the size needed.
int CImageStream::StreamGetStatus(int command, void* data, uint32_t* size) {
    if (size == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, kGetStatus);
    }
    uint8_t value[kStatusScratchSize] = {};
    uint32_t valueSize = 0;
    int result = GC_ERR_SUCCESS;
    if (command == kStatusTestResult || command == kStatusBufferInterval) {
        uint64_t answer = 0;
        {
            std::lock_guard guard(m_lock);
            // An interval needs two deliveries; before that an error is returned, as 0 could be
            // taken for a measurement.
            if (command == kStatusBufferInterval && m_delivered < 2) {
                return TRACE_RETURN(GC_ERR_ERROR, kGetStatus);
            }
            answer = command == kStatusTestResult ? m_testResult : m_intervalUs;
        }
        std::memcpy(value, &answer, sizeof(answer));
        valueSize = sizeof(answer);
    } else {
        if (m_receiver == nullptr) {
            return TRACE_RETURN(GC_ERR_ERROR, kGetStatus);
        }
        // The manager writes its value without regard to the caller's size, so it writes into
        // room of our own; a size left as given means it had no value to write.
        valueSize = kStatusScratchSize;
        result = m_receiver->GetStatus(command, value, &valueSize);
        // No value was written, so the receiver's result goes back with the caller's data and size
        // untouched. Past this point valueSize is below 64.
        if (valueSize >= kStatusScratchSize) {
            return result;
        }
    }
    // The needed size is handed back with the error so that the caller can retry: a 4-byte buffer
    // for the test result is refused with *size set to 8.
    if (data != nullptr && *size < valueSize) {
        *size = valueSize;
        return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, kGetStatus);
    }
    if (data != nullptr) {
        std::memcpy(data, value, valueSize);
    }
    *size = valueSize;
    return result;
}
