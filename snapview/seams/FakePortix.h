// An in-process stand-in for the Portix flat interface: interfaces with their cameras, each
// camera with its information texts, a register and memory space (big-endian words, as a
// camera holds them), a description-file URL; the transport layer with its own URL and
// memory. Every call can be made to fail with any status code, by function name, optionally
// only for a given interface or device name and after a number of successful calls. Calls
// are counted. Handles are distinct objects that stay known after closing, so a second close
// gives GC_ERR_INVALID_HANDLE as the library does. Data streams keep their announced buffers
// with what was done to each; the test plays the camera with DeliverFrame, which fills the
// oldest queued buffer (never past its size, whatever the leader says) and signals the
// registered new-buffer events. Thread-safe (one lock; each client event has its own).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "snapview/seams/PortixApi.h"

namespace snapview {

class CFakePortix final : public IPortixApi {
public:
    struct FAKE_DEVICE {
        std::string name;
        std::map<int32_t, std::string> info;  // DevGetInfo texts by command
        std::string url;
        std::map<uint64_t, uint8_t> memory;
    };

    CFakePortix();
    ~CFakePortix() override;

    void AddInterface(const std::string& name);
    // The device is added to the interface of that name (added first when new).
    void AddDevice(const std::string& interfaceName, const std::string& deviceName);
    void SetInfo(const std::string& deviceName, int32_t cmd, const std::string& text);
    // The device answers the command with GC_ERR_INVALID_ID from then on.
    void RemoveInfo(const std::string& deviceName, int32_t cmd);
    void SetUrl(const std::string& deviceName, const std::string& url);
    void SetMemory(const std::string& deviceName, uint64_t address, const std::string& bytes);
    // A 32-bit register, stored big-endian.
    void SetRegister(const std::string& deviceName, uint64_t address, uint32_t value);
    uint32_t Register(const std::string& deviceName, uint64_t address) const;
    // A successful GCWriteData: the port's name ("TL" or the device's), address and bytes.
    struct WRITE_RECORD {
        std::string port;
        uint64_t address = 0;
        std::string bytes;
        bool operator==(const WRITE_RECORD&) const = default;
    };
    // Every successful write, oldest first.
    std::vector<WRITE_RECORD> Writes() const;
    void ClearWrites();
    void RemoveDevice(const std::string& interfaceName, const std::string& deviceName);
    void SetTransportLayerUrl(const std::string& url);
    void SetTransportLayerMemory(uint64_t address, const std::string& bytes);

    // The next calls of function (its flat-interface name) whose name argument matches
    // (interface name, device name; empty matches all) fail with status: after skip
    // matching calls succeed, times calls fail (-1: all of them from then on).
    void Inject(const std::string& function, GC_ERROR status, const std::string& match = "",
                int skip = 0, int times = 1);
    void ClearInjections();

    int Calls(const std::string& function) const;
    // What happened to one announced buffer of a stream.
    struct BUFFER_HISTORY {
        int announced = 0;
        int queued = 0;  // DSQueueBuffer calls that succeeded
        int delivered = 0;
        int revoked = 0;
    };
    // The camera sends a frame on the newest open stream: the oldest queued buffer gets the
    // bytes (cut to its size) and a leader of width x height in pixelFormat. False when the
    // stream does not acquire, nobody registered for its new buffers yet, or it has no queued
    // buffer (counted as an underrun, stream information 3).
    bool DeliverFrame(uint32_t width, uint32_t height, uint32_t pixelFormat,
                      const std::vector<uint8_t>& bytes);
    // Stream information answers by command; commands below 1400 answer 4 bytes.
    void SetStreamInfo(int32_t cmd, uint64_t value);
    // The buffers of the newest stream ever created, by id (also after revoking and closing).
    std::map<BUFFER_ID, BUFFER_HISTORY> BufferHistories() const;
    // Streams created and not closed; buffers still announced on closed streams.
    int OpenStreams() const;
    int BuffersLeftAtClose() const;
    // Event registrations not undone; client events not closed.
    int RegisteredEvents() const;
    int OpenClientEvents() const;
    // The newest stream acquires.
    bool Acquiring() const;
    // Queued buffers of the newest stream.
    int QueuedBuffers() const;
    // Device handles open now.
    int OpenDevices() const;
    // The fake's handle of a device handle's camera name; empty when not a device handle.
    std::string DeviceNameOf(DEV_HANDLE hDevice) const;

    GC_ERROR GCInfo(TL_HANDLE hTL, int32_t cmd, int32_t* type, void* buffer,
                    uint32_t* size) override;
    GC_ERROR TLOpen(TL_HANDLE* hTL) override;
    GC_ERROR TLClose(TL_HANDLE hTL) override;
    GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* count) override;
    GC_ERROR TLGetInterfaceName(TL_HANDLE hTL, uint32_t index, char* buffer,
                                uint32_t* size) override;
    GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char* name, IF_HANDLE* hIface) override;
    GC_ERROR TLCloseInterface(IF_HANDLE hIface) override;
    GC_ERROR TLGetNumDevices(IF_HANDLE hIface, uint32_t* count) override;
    GC_ERROR TLGetDeviceName(IF_HANDLE hIface, uint32_t index, char* buffer,
                             uint32_t* size) override;
    GC_ERROR TLOpenDevice(IF_HANDLE hIface, const char* name, int32_t access,
                          DEV_HANDLE* hDevice) override;
    GC_ERROR DevGetInfo(DEV_HANDLE hDevice, int32_t cmd, int32_t* type, void* buffer,
                        uint32_t* size) override;
    GC_ERROR DevClose(DEV_HANDLE hDevice) override;
    GC_ERROR GCGetURL(PORT_HANDLE hPort, char* buffer, uint32_t* size, int32_t first) override;
    GC_ERROR GCReadData(PORT_HANDLE hPort, uint64_t address, void* buffer, uint32_t* size) override;
    GC_ERROR GCWriteData(PORT_HANDLE hPort, uint64_t address, const void* buffer,
                         uint32_t* size) override;

    GC_ERROR DevCreateDataStream(DEV_HANDLE hDevice, int32_t index, DS_HANDLE* hStream) override;
    GC_ERROR DSAnnounceBuffer(DS_HANDLE hStream, void* buffer, uint32_t size, void* userPointer,
                              BUFFER_ID* id) override;
    GC_ERROR DSRevokeBuffer(DS_HANDLE hStream, BUFFER_ID id, void** buffer,
                            void** userPointer) override;
    GC_ERROR DSQueueBuffer(DS_HANDLE hStream, BUFFER_ID id) override;
    GC_ERROR DSStartAcquisition(DS_HANDLE hStream, int32_t flags, uint64_t count) override;
    GC_ERROR DSStopAcquisition(DS_HANDLE hStream, int32_t flags) override;
    GC_ERROR DSGetStreamInfo(DS_HANDLE hStream, int32_t cmd, int32_t* type, void* buffer,
                             uint32_t* size) override;
    GC_ERROR DSGetBufferInfo(DS_HANDLE hStream, BUFFER_ID id, int32_t cmd, int32_t* type,
                             void* buffer, uint32_t* size) override;
    GC_ERROR DSClose(DS_HANDLE hStream) override;
    GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEmitter, int32_t kind, USER_EVENT_HANDLE userEvent,
                             EVENT_HANDLE* hEvent) override;
    GC_ERROR GCUnregisterEvent(EVENT_HANDLE hEvent, int32_t kind) override;
    GC_ERROR GCGetEventData(EVENT_HANDLE hEvent, void* buffer, uint32_t* size) override;
    USER_EVENT_HANDLE CreateEvent(bool manualReset) override;
    void CloseEvent(USER_EVENT_HANDLE event) override;
    GC_ERROR WaitEvent(USER_EVENT_HANDLE event, uint32_t timeoutMs) override;

private:
    enum EKind { KIND_TL, KIND_INTERFACE, KIND_DEVICE };
    struct FAKE_INTERFACE {
        std::string name;
        std::vector<std::string> devices;
    };
    struct FAKE_HANDLE {
        EKind kind;
        bool open = true;
        std::string name;  // interface or device name
    };
    struct INJECTION {
        std::string function;
        GC_ERROR status;
        std::string match;
        int skip;
        int times;
    };

    struct FAKE_CLIENT_EVENT {
        bool manualReset = true;
        bool open = true;
        std::mutex lock;
        std::condition_variable changed;
        bool set = false;
        void Set();
        void Reset();
    };
    struct FAKE_BUFFER {
        uint8_t* memory = nullptr;
        uint32_t size = 0;
        bool queued = false;
        bool revoked = false;
        uint32_t width = 0, height = 0, pixelFormat = 0;
        BUFFER_HISTORY history;
    };
    struct FAKE_STREAM {
        bool open = true;
        bool acquiring = false;
        std::map<BUFFER_ID, FAKE_BUFFER> buffers;
        std::deque<BUFFER_ID> queue;  // queued buffers, oldest first
        uint64_t underruns = 0;
    };
    struct FAKE_REGISTRATION {
        bool open = true;
        FAKE_STREAM* stream = nullptr;
        FAKE_CLIENT_EVENT* event = nullptr;
        std::deque<BUFFER_ID> delivered;
    };
    FAKE_STREAM* FindStream(void* handle);
    FAKE_REGISTRATION* FindRegistration(void* handle);
    FAKE_CLIENT_EVENT* FindClientEvent(void* handle);

    GC_ERROR Enter(const char* function, const std::string& name);
    FAKE_HANDLE* Find(void* handle, EKind kind);
    FAKE_INTERFACE* FindInterface(const std::string& name);
    FAKE_DEVICE& Device(const std::string& name);
    // The memory behind a port handle (transport layer or device); null when not a port.
    std::map<uint64_t, uint8_t>* PortMemory(void* handle, std::string& name);
    static GC_ERROR CopyText(const std::string& text, void* buffer, uint32_t* size);

    mutable std::mutex m_lock;
    std::vector<FAKE_INTERFACE> m_interfaces;
    std::map<std::string, FAKE_DEVICE> m_devices;
    std::list<FAKE_HANDLE> m_handles;
    std::vector<INJECTION> m_injections;
    std::map<std::string, int> m_calls;
    std::string m_tlUrl;
    std::map<uint64_t, uint8_t> m_tlMemory;
    std::list<FAKE_STREAM> m_streams;
    std::list<FAKE_REGISTRATION> m_registrations;
    std::list<FAKE_CLIENT_EVENT> m_clientEvents;
    std::map<int32_t, uint64_t> m_streamInfo;
    int m_buffersLeftAtClose = 0;
    std::vector<WRITE_RECORD> m_writes;
};

}  // namespace snapview
