// A scripted driver for the I/O manager tests: each control request runs the test's
// handler; requests the handler keeps pending are held in a list with a cancel routine
// that completes them as cancelled, and cleanup completes what is still held.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/kernel/IoManager.h"

namespace kerneltest {

using namespace platform::kernel;

class CFakeDriver : public IDeviceDispatch {
public:
    std::function<NTSTATUS(CIrp&)> onControl = [](CIrp&) { return STATUS_SUCCESS; };
    NTSTATUS createStatus = STATUS_SUCCESS;
    bool completeOnCleanup = true;
    std::atomic<int> creates{0};
    std::atomic<int> cleanups{0};
    std::atomic<int> closes{0};
    std::atomic<int> cancelRoutineRuns{0};

    NTSTATUS DispatchCreate(CFileObject&) override {
        ++creates;
        return createStatus;
    }
    void DispatchCleanup(CFileObject&) override {
        ++cleanups;
        if (completeOnCleanup) {
            for (CIrp* irp : TakeAll()) {
                irp->SetCancelRoutine(nullptr);
                CompleteRequest(*irp, STATUS_CANCELLED, 0);
            }
        }
    }
    void DispatchClose(CFileObject&) override { ++closes; }
    NTSTATUS DispatchDeviceControl(CIrp& irp) override { return onControl(irp); }

    // Keeps irp pending with the cancel routine; for use inside onControl.
    NTSTATUS Hold(CIrp& irp) {
        std::lock_guard<std::mutex> guard(m_lock);
        irp.MarkPending();
        if (!irp.ArmCancelRoutine(&CFakeDriver::CancelRoutine, this)) {
            return STATUS_CANCELLED;
        }
        m_held.push_back(&irp);
        return STATUS_PENDING;
    }

    // Completes the oldest held request (false when none is held).
    bool CompleteOldest(NTSTATUS status, size_t information) {
        CIrp* irp = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_held.empty()) {
                return false;
            }
            irp = m_held.front();
            m_held.erase(m_held.begin());
        }
        irp->SetCancelRoutine(nullptr);
        CompleteRequest(*irp, status, information);
        return true;
    }

    size_t HeldCount() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_held.size();
    }

    CIrp* Oldest() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_held.empty() ? nullptr : m_held.front();
    }

private:
    std::vector<CIrp*> TakeAll() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<CIrp*> all;
        all.swap(m_held);
        return all;
    }

    static void CancelRoutine(CIrp& irp, void* context) {
        auto* self = static_cast<CFakeDriver*>(context);
        bool found = false;
        {
            std::lock_guard<std::mutex> guard(self->m_lock);
            ++self->cancelRoutineRuns;
            const auto it = std::find(self->m_held.begin(), self->m_held.end(), &irp);
            if (it != self->m_held.end()) {
                self->m_held.erase(it);
                found = true;
            }
        }
        if (found) {
            CompleteRequest(irp, STATUS_CANCELLED, 0);
        }
    }

    std::mutex m_lock;
    std::vector<CIrp*> m_held;
};

// Control codes the tests use.
constexpr uint32_t kBufferedCode = CtlCode(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, 0);
constexpr uint32_t kDirectCode = CtlCode(FILE_DEVICE_UNKNOWN, 0x901, METHOD_OUT_DIRECT, 0);

}  // namespace kerneltest
