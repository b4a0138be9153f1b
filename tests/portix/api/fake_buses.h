// Fake buses for the flat interface's tests and benchmarks: a bus provider whose buses are
// fake camera buses (cameras answer inside the call), counted so that tests see managers freed,
// and a bus whose stream side hands out the buffers the caller completes.
#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "portix/factories/SystemFactory.h"
#include "portix/protocol/AcquisitionRecords.h"
#include "portix/protocol/ImageStreamReceiver.h"
#include "tests/portix/device/fake_camera_bus.h"

namespace flattest {

using devicetest::CFakeCameraBus;
using devicetest::FAKE_CAMERA;

constexpr const char* kBus = "Filter\\Fake Adapter";
constexpr const char* kCameraName = "Acme::X1::MAC00:30:53:0A:0B:0C";

// A fake bus that counts the live instances, so tests see managers being freed.
class CCountedBus : public CFakeCameraBus {
public:
    // Construction and destruction each move the shared count by one, so a test that notes s_live
    // before and after sees whether the managers handed out were really deleted. The destructor
    // overrides the base's, so deleting through a base pointer counts as well.
    CCountedBus() { ++s_live; }
    ~CCountedBus() override { --s_live; }
    void MakeInvalid() { m_valid = 0; }
    static std::atomic<int> s_live;
};
// Inline, so that every test source including this header shares one counter without duplicate
// definitions. The count covers the whole process, across providers and tests.
inline std::atomic<int> CCountedBus::s_live{0};

class CFakeBusProvider final : public IBusProvider {
public:
    std::vector<std::string> filterBuses{kBus};
    std::vector<std::string> mpBuses;
    std::vector<FAKE_CAMERA> cameras{FAKE_CAMERA{}};
    // Read at creation, like cameras and make: changing these affects the buses created
    // afterwards, not those already handed out.
    bool invalidManagers = false;
    // Counts creation calls and never goes down, unlike CCountedBus::s_live, which drops as buses
    // are deleted.
    int created = 0;
    // Builds the buses; a plain counted bus when empty.
    std::function<CCountedBus*()> make;

    void ListFilterBuses(std::vector<std::string>& names) override { names = filterBuses; }
    void ListMPBuses(std::vector<std::string>& names) override { names = mpBuses; }
    void ListSocketBuses(std::vector<std::string>& names) override { names.clear(); }
    CNICManager* CreateFilterManager(const std::string&) override { return Create(); }
    CNICManager* CreateMPManager(const std::string&) override { return Create(); }
    CNICManager* CreateSocketManager(const std::string&) override { return nullptr; }

private:
    // Filter and MP buses are built alike and the requested name is ignored. The provider keeps no
    // pointer to the result, so deleting it is up to the receiving side. A make function must
    // return a non-null bus, as cameras are added to it unchecked.
    CNICManager* Create() {
        ++created;
        CCountedBus* bus = make ? make() : new CCountedBus();
        for (const FAKE_CAMERA& camera : cameras) {
            bus->AddCamera(camera);
        }
        if (invalidManagers) {
            bus->MakeInvalid();
        }
        return bus;
    }
};

// A bus whose stream side keeps announced buffers and hands out those the test completes.
class CStreamingBus : public CCountedBus {
public:
    std::atomic<int> waits{0};

    // The buffer is queued before the notice goes out, so a routine that reacts by calling
    // WaitForBuffer finds it. The stream lock is released first, since that call takes it too. The
    // notice lock stays held during the routine: once SetNotice(nullptr, nullptr) returns, the old
    // routine is neither running nor called again, but the routine itself must not call SetNotice
    // or HasNotice.
    void Complete(void* buffer, int status = GC_ERR_SUCCESS) {
        {
            std::lock_guard guard(m_streamLock);
            m_completed.emplace_back(buffer, status);
            m_changed.notify_all();
        }
        std::lock_guard notice(m_noticeLock);
        if (m_notice != nullptr) {
            m_notice(m_noticeContext);
        }
    }

    // The stream's receiver tells of completed buffers, as the filter capture engine's do.
    void SetNotice(void (*routine)(void*), void* context) {
        std::lock_guard notice(m_noticeLock);
        m_notice = routine;
        m_noticeContext = context;
    }
    bool HasNotice() {
        std::lock_guard notice(m_noticeLock);
        return m_notice != nullptr;
    }

    // Completed buffers are not cleared here, so one completed before the start is delivered by
    // the first wait after it.
    int StartAcquisition(CImageStream*, uint32_t, uint64_t) override {
        std::lock_guard guard(m_streamLock);
        m_acquiring = true;
        return GC_ERR_SUCCESS;
    }
    int StopAcquisition(uint32_t) override {
        std::lock_guard guard(m_streamLock);
        m_acquiring = false;
        // Wakes blocked waiters, which would otherwise sleep out their full timeout.
        m_changed.notify_all();
        return GC_ERR_SUCCESS;
    }
    int AnnounceBuffer(void* buffer, uint32_t size, void* userPointer, uintptr_t* id) override {
        std::lock_guard guard(m_streamLock);
        // The buffer's address serves as its id. Announcing the same address again replaces the
        // stored size and user pointer.
        m_buffers[buffer] = {size, userPointer};
        *id = reinterpret_cast<uintptr_t>(buffer);
        return GC_ERR_SUCCESS;
    }
    // Only checks that the id was announced; no queue is kept, so Complete decides alone which
    // buffer is delivered and when.
    int QueueBuffer(uintptr_t id) override {
        std::lock_guard guard(m_streamLock);
        return m_buffers.count(reinterpret_cast<void*>(id)) != 0 ? GC_ERR_SUCCESS : GC_ERR_ERROR;
    }
    int GetBufferInfo(uintptr_t id, BUF_INFO* info, uint32_t* size) override {
        std::lock_guard guard(m_streamLock);
        auto it = m_buffers.find(reinterpret_cast<void*>(id));
        if (it == m_buffers.end() || *size < sizeof(BUF_INFO)) {
            return GC_ERR_ERROR;
        }
        *info = BUF_INFO{};
        info->SetBuffer(it->first);
        info->SetBase(it->first);
        info->SetSize(it->second.first);
        info->SetUserPointer(it->second.second);
        // The image size and block id are fixed, whatever size was announced, so tests can compare
        // against known values.
        info->info.SetSizeX(640);
        info->info.SetSizeY(480);
        info->info.SetBlockId(7);
        return GC_ERR_SUCCESS;
    }
    int GetStatus(int command, void* data, uint32_t* size) override {
        if (command != 1 || *size < 4) {
            return GC_ERR_ERROR;
        }
        std::lock_guard guard(m_streamLock);
        const uint32_t acquiring = m_acquiring ? 1 : 0;
        std::memcpy(data, &acquiring, 4);
        *size = 4;
        return GC_ERR_SUCCESS;
    }
    // With a timeout of 100 ms, a Complete after 20 ms returns that buffer's status at 20 ms, a
    // StopAcquisition after 20 ms returns GC_ERR_TIMEOUT at 20 ms, and with neither the timeout
    // comes at 100 ms.
    int WaitForBuffer(uint32_t timeoutMs, uint32_t, ACQ_INFO* info, void**) override {
        ++waits;
        std::unique_lock lock(m_streamLock);
        if (!m_acquiring) {
            return GC_ERR_TIMEOUT;  // at once, as the receive managers do
        }
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return !m_completed.empty() || !m_acquiring; });
        if (m_completed.empty()) {
            return GC_ERR_TIMEOUT;
        }
        // Copied, not referenced, because pop_front destroys the element.
        const auto [buffer, status] = m_completed.front();
        m_completed.pop_front();
        info->buffer.SetBase(buffer);
        info->delivered = 1;
        // A buffer completed with an error status is still filled in as delivered; only the return
        // value tells the failure.
        return status;
    }

private:
    // Guards m_acquiring, m_buffers and m_completed, and is the lock m_changed waits on.
    std::mutex m_streamLock;
    std::condition_variable m_changed;
    bool m_acquiring = false;
    std::map<void*, std::pair<uint32_t, void*>> m_buffers;
    std::deque<std::pair<void*, int>> m_completed;
    // Guards routine and context as a pair, so that a routine is never called with another's
    // context.
    std::mutex m_noticeLock;
    void (*m_notice)(void*) = nullptr;
    void* m_noticeContext = nullptr;
};

// The streaming bus whose stream receivers offer a ready notice: every operation is the
// bus's own, and completed buffers are told.
class CNoticeReceiver final : public IImageStreamReceiver {
public:
    explicit CNoticeReceiver(CStreamingBus& bus) : m_bus(bus), m_plain(bus) {}

    int AnnounceBuffer(void* buffer, uint32_t size, void* userPointer, uintptr_t* id) override {
        return m_plain.AnnounceBuffer(buffer, size, userPointer, id);
    }
    int RevokeBuffer(uintptr_t id, void** buffer, void** userPointer) override {
        return m_plain.RevokeBuffer(id, buffer, userPointer);
    }
    int AllocAndAnnounceBuffer(uint32_t size, void* userPointer, void** buffer,
                               uintptr_t* id) override {
        return m_plain.AllocAndAnnounceBuffer(size, userPointer, buffer, id);
    }
    int QueueBuffer(uintptr_t id) override { return m_plain.QueueBuffer(id); }
    int FlushQueue(int queueType) override { return m_plain.FlushQueue(queueType); }
    int GetStatus(int command, void* data, uint32_t* size) override {
        return m_plain.GetStatus(command, data, size);
    }
    int GetBufferInfo(uintptr_t id, BUF_INFO* info, uint32_t* size) override {
        return m_plain.GetBufferInfo(id, info, size);
    }
    int StartAcquisition(CImageStream* stream, uint32_t flags, uint64_t count) override {
        return m_plain.StartAcquisition(stream, flags, count);
    }
    int StopAcquisition(uint32_t flags) override { return m_plain.StopAcquisition(flags); }
    int WaitForBuffer(uint32_t timeoutMs, uint32_t flags, ACQ_INFO* info, void** buffer) override {
        return m_plain.WaitForBuffer(timeoutMs, flags, info, buffer);
    }
    int GetStats(void* stats) override { return m_plain.GetStats(stats); }
    bool SetReadyNotify(void (*routine)(void*), void* context) override {
        // The bus has one notice slot: a later registration, even from another receiver of the
        // same bus, replaces the earlier one.
        m_bus.SetNotice(routine, context);
        return true;
    }

private:
    // Not owned: the bus must outlive its receivers.
    CStreamingBus& m_bus;
    CManagerStreamReceiver m_plain;
};

class CNoticeBus final : public CStreamingBus {
public:
    std::unique_ptr<IImageStreamReceiver> CreateStreamReceiver() override {
        return std::make_unique<CNoticeReceiver>(*this);
    }
};

}  // namespace flattest
