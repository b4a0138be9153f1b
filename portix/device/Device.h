// CDevice: one opened GigE Vision camera. The device factory builds it after a discovery; the
// flat interface hands its address out as the device handle. It keeps the identity texts from
// the discovery acknowledge and owns the camera's control channel (its register access, which
// also runs the heartbeat), its message-channel record and one image stream per stream
// channel; it reads and acknowledges the camera's event packets itself.
//
// Ownership: whoever opened it (the caller of CDeviceFactory::Open, then DevClose) owns it;
// copies are forbidden. It borrows the adapter manager, which outlives every device on the
// bus. Destroying it stops and destroys its image streams, closes a message channel left open,
// then ends the register access (heartbeat joined, privilege given up).
//
// Threads: the event operations (GetEvent, SendEventAck) may run on an event thread while the
// application calls the others; the event source they share is guarded by a lock. The register
// access serializes control traffic itself. Opening and closing the message channel belong to
// the application's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "portix/device/DeviceRecords.h"
#include "portix/device/HandleBase.h"
#include "portix/device/MessageStream.h"
#include "portix/protocol/DeviceRegisterAccess.h"
#include "portix/protocol/NICManager.h"

class CImageStream;
class CUART;

class CDevice : public CHandleBase {
public:
    static constexpr size_t kTextSize = 256;
    static constexpr size_t kIdentityTextSize = 32;  // a discovery acknowledge's text fields
    static constexpr size_t kNameLength = 17;        // "00-30-53-0a-0b-0c"
    // More stream channels than a camera of the line has; a larger count from the camera is
    // cut to this before anything is sized by it.
    static constexpr uint32_t kMaxStreamChannels = 16;
    static constexpr size_t kEventPacketSize = 564;
    static constexpr uint32_t kUrlWords = 128;  // 512 bytes

    // deviceIp in network order, as the discovery acknowledge carries it. The last argument is
    // not used.
    CDevice(CNICManager* manager, uint32_t deviceIp, const _MAC_ADDR_TAG* mac, int unused);
    ~CDevice() override;
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    // The flat interface's handle check: the handle taken as a device, unchecked.
    static CDevice* CheckCDevice(void* handle) { return static_cast<CDevice*>(handle); }

    int IsValid() const { return m_valid; }
    CNICManager* GetTheNIC() const { return m_nic; }
    uint32_t GetDeviceIP() const { return m_deviceIp; }
    const _MAC_ADDR_TAG* GetDeviceMAC() const { return &m_deviceMac; }
    const _MAC_ADDR_TAG* GetHostMAC() const { return &m_hostMac; }
    const char* GetManufacturerName() const { return m_manufacturerName; }
    const char* GetModelName() const { return m_modelName; }
    const char* GetDeviceVersion() const { return m_deviceVersion; }
    const char* GetFPGAVersion() const { return m_fpgaVersion; }
    const char* GetFPGAType() const { return m_fpgaType; }
    CDeviceRegisterAccess* GetRegisterAccess() const { return m_access.get(); }
    CUART* GetUART() const { return nullptr; }
    CMessageStream* GetMessageStream() const { return m_messageStream.get(); }
    uint32_t GetNumDataStreams() const { return m_streamCount; }
    // The MAC name ("00-30-53-0a-0b-0c"), the object name of the device's error reports.
    const char* GetNameText() const { return m_name; }

    // Copies the identity texts from a discovery acknowledge, each cut at its field size.
    void SetIdentity(std::string_view manufacturer, std::string_view model,
                     std::string_view version);

    // Writes the 17-character MAC name and its terminator; nothing when size is below 18.
    void GetName(char* buffer, size_t size = kNameLength + 1) const;
    // The stream of a channel, or null (reported) for an invalid device or index.
    CImageStream* GetImageStream(int index);

    unsigned long AddRef();
    // Counts down; never destroys (DevClose does). 0 for an invalid device or a count of 0.
    unsigned long Release();

    // Status codes of the flat interface.
    int OpenMessageChannel(const _CV_OPEN_MESSAGE_CHANNEL* request);
    int CloseMessageChannel();
    int GetEvent(const _CV_GET_EVENT* request, _CV_EVENT* event);
    int SendEventAck(const _CV_SEND_EVENT_ACK* ack);
    // The description-file URL from the first (0x0200) or second (0x0400) URL register.
    int DevGetXml(char* buffer, unsigned* size, bool first);

    // The manager's slot of the open message channel, or CNICManager::kInvalidSlot.
    uint8_t GetMessageChannel() const { return m_messageChannel; }

private:
    // Turns one received event packet into *event; false for a packet that is not an event.
    static bool ParseEventPacket(const uint8_t* packet, size_t length, _CV_EVENT& event);
    void CloseMessageSlot();

    int m_valid = 0;
    unsigned long m_refCount = 0;
    CNICManager* m_nic;
    std::unique_ptr<CDeviceRegisterAccess> m_access;
    std::unique_ptr<CMessageStream> m_messageStream;
    _MAC_ADDR_TAG m_hostMac{};
    _MAC_ADDR_TAG m_deviceMac{};
    uint32_t m_deviceIp;  // network order
    std::vector<std::unique_ptr<CImageStream>> m_streams;
    char m_manufacturerName[kTextSize] = {};
    char m_modelName[kTextSize] = {};
    char m_deviceVersion[kTextSize] = {};
    char m_fpgaVersion[kTextSize] = {};
    char m_fpgaType[kTextSize] = {};
    char m_name[kTextSize] = {};
    uint32_t m_streamCount = 0;
    uint8_t m_messageChannel = CNICManager::kInvalidSlot;

    // Sender of the last event packet (network order); SendEventAck answers there.
    std::mutex m_eventSourceLock;
    uint32_t m_eventSourceIp = 0;
    uint16_t m_eventSourcePort = 0;
};
