#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "platform/kernel/IoManager.h"
#include "tests/kernel/FakeDriver.h"

namespace kerneltest {
namespace {

constexpr char kName[] = "\\\\.\\KTEST";

class IoManagerTest : public ::testing::Test {
protected:
    IoManagerTest() : m_registration(m_driver) { EXPECT_TRUE(m_registration.Publish(kName)); }

    HANDLE OpenAsync() {
        HANDLE handle = CreateFile(kName, kFileFlagOverlapped);
        EXPECT_NE(handle, kInvalidHandle);
        m_port = CreateIoCompletionPort(handle, kInvalidHandle, 77);
        EXPECT_NE(m_port, kInvalidHandle);
        return handle;
    }

    // Takes one completion without waiting; null when none is queued.
    OVERLAPPED* Dequeue(uintptr_t* key = nullptr, uint32_t* bytes = nullptr) {
        OVERLAPPED* overlapped = nullptr;
        if (GetQueuedCompletionStatus(m_port, bytes, key, &overlapped, 0) != EPortWait::Dequeued) {
            return nullptr;
        }
        return overlapped;
    }

    void TearDown() override {
        if (m_port != kInvalidHandle) {
            CloseHandle(m_port);
        }
    }

    CFakeDriver m_driver;
    CDeviceRegistration m_registration;
    HANDLE m_port = kInvalidHandle;
};

TEST_F(IoManagerTest, NamesAreFoundWithoutRegardToCaseAndOnlyWhilePublished) {
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_EQ(CreateFile("\\\\.\\NOSUCH", 0, &status), kInvalidHandle);
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);

    const HANDLE handle = CreateFile("\\\\.\\ktest", 0, &status);
    ASSERT_NE(handle, kInvalidHandle);
    EXPECT_EQ(status, STATUS_SUCCESS);

    CFakeDriver other;
    CDeviceRegistration clash(other);
    EXPECT_FALSE(clash.Publish(kName)) << "a name belongs to one device";

    m_registration.Unpublish();
    EXPECT_EQ(CreateFile(kName, 0, &status), kInvalidHandle);
    EXPECT_EQ(DeviceIoControl(handle, kBufferedCode, nullptr, 0, nullptr, 0, nullptr, nullptr),
              STATUS_SUCCESS)
        << "unpublishing stops new opens, not the handles already open";
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_FALSE(CloseHandle(handle)) << "a handle closes once";
    EXPECT_EQ(m_driver.cleanups.load(), 1);
    EXPECT_EQ(m_driver.closes.load(), 1);
}

TEST_F(IoManagerTest, RefusedCreateGivesNoHandle) {
    m_driver.createStatus = STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_EQ(CreateFile(kName, 0, &status), kInvalidHandle);
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(m_driver.cleanups.load(), 0);
}

TEST_F(IoManagerTest, BufferedOutputIsCopiedBackOnlyForTheBytesReturnedAndNeverOnError) {
    const HANDLE handle = CreateFile(kName, 0);
    ASSERT_NE(handle, kInvalidHandle);
    NTSTATUS answer = STATUS_SUCCESS;
    m_driver.onControl = [&](CIrp& irp) {
        EXPECT_EQ(irp.InputBufferLength(), 3u);
        EXPECT_EQ(irp.OutputBufferLength(), 8u);
        uint8_t* system = irp.SystemBuffer();
        EXPECT_EQ(std::memcmp(system, "abc", 3), 0) << "input arrives in the system buffer";
        std::memcpy(system, "XYZWVUTS", 8);
        irp.SetInformation(5);
        return answer;
    };
    uint8_t output[8];
    std::memset(output, '.', sizeof output);
    uint32_t bytes = 99;
    EXPECT_EQ(DeviceIoControl(handle, kBufferedCode, "abc", 3, output, 8, &bytes, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(std::memcmp(output, "XYZWV...", 8), 0);

    answer = STATUS_INVALID_PARAMETER;
    std::memset(output, '.', sizeof output);
    EXPECT_EQ(DeviceIoControl(handle, kBufferedCode, "abc", 3, output, 8, &bytes, nullptr),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bytes, 0u) << "a failed request reports no bytes";
    EXPECT_EQ(std::memcmp(output, "........", 8), 0);
    CloseHandle(handle);
}

TEST_F(IoManagerTest, CompletionsReachThePortExceptForRequestsThatFailAtOnce) {
    const HANDLE handle = OpenAsync();
    struct CASE {
        const char* what;
        NTSTATUS answer;
        bool queued;
    };
    const CASE cases[] = {
        {"success at once", STATUS_SUCCESS, true},
        {"error at once", STATUS_INVALID_PARAMETER, false},
        {"another error at once", STATUS_UNSUCCESSFUL, false},
    };
    for (const CASE& c : cases) {
        m_driver.onControl = [&](CIrp&) { return c.answer; };
        OVERLAPPED overlapped;
        EXPECT_EQ(
            DeviceIoControl(handle, kBufferedCode, nullptr, 0, nullptr, 0, nullptr, &overlapped),
            c.answer)
            << c.what;
        uintptr_t key = 0;
        OVERLAPPED* dequeued = Dequeue(&key);
        if (c.queued) {
            EXPECT_EQ(dequeued, &overlapped) << c.what;
            EXPECT_EQ(key, 77u);
            EXPECT_EQ(overlapped.status, c.answer);
        } else {
            EXPECT_EQ(dequeued, nullptr) << c.what;
        }
    }
    CloseHandle(handle);
}

TEST_F(IoManagerTest, PendingRequestCompletesLaterWithItsStatusAndBytes) {
    const HANDLE handle = OpenAsync();
    m_driver.onControl = [&](CIrp& irp) { return m_driver.Hold(irp); };
    OVERLAPPED overlapped;
    uint8_t output[4] = {};
    ASSERT_EQ(DeviceIoControl(handle, kBufferedCode, nullptr, 0, output, 4, nullptr, &overlapped),
              STATUS_PENDING);
    EXPECT_EQ(Dequeue(), nullptr);
    EXPECT_EQ(overlapped.status, STATUS_PENDING);

    std::memcpy(m_driver.Oldest()->SystemBuffer(), "\x01\x02\x03\x04", 4);
    ASSERT_TRUE(m_driver.CompleteOldest(STATUS_SUCCESS, 2));
    uint32_t bytes = 0;
    EXPECT_EQ(Dequeue(nullptr, &bytes), &overlapped);
    EXPECT_EQ(bytes, 2u);
    EXPECT_EQ(overlapped.status, STATUS_SUCCESS);
    EXPECT_EQ(overlapped.information, 2u);
    EXPECT_EQ(output[1], 2);
    EXPECT_EQ(output[2], 0) << "only the bytes returned are copied";
    CloseHandle(handle);
}

TEST_F(IoManagerTest, DirectOutputIsLockedUnderATokenUntilCompletion) {
    const HANDLE handle = OpenAsync();
    std::vector<uint8_t> buffer(3 * 4096 + 17, 0);
    uint32_t seenToken = 0;
    m_driver.onControl = [&](CIrp& irp) {
        CLockedBuffer* mdl = irp.MdlAddress();
        EXPECT_NE(mdl, nullptr);
        if (mdl == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        seenToken = mdl->Token();
        EXPECT_EQ(mdl->Length(), buffer.size());
        mdl->SystemAddress()[5] = 0xAB;
        return m_driver.Hold(irp);
    };
    const size_t lockedBefore = LockedBufferCount();
    OVERLAPPED first;
    OVERLAPPED second;
    ASSERT_EQ(DeviceIoControl(handle, kDirectCode, nullptr, 0, buffer.data(),
                              static_cast<uint32_t>(buffer.size()), nullptr, &first),
              STATUS_PENDING);
    EXPECT_NE(first.bufferToken, 0u);
    EXPECT_EQ(first.bufferToken, seenToken);
    EXPECT_EQ(buffer[5], 0xAB) << "the engine writes the caller's own bytes";
    ASSERT_EQ(DeviceIoControl(handle, kDirectCode, nullptr, 0, buffer.data(),
                              static_cast<uint32_t>(buffer.size()), nullptr, &second),
              STATUS_PENDING);
    EXPECT_NE(second.bufferToken, first.bufferToken) << "each locking has its own token";
    EXPECT_EQ(LockedBufferCount(), lockedBefore + 2);

    ASSERT_TRUE(m_driver.CompleteOldest(STATUS_CANCELLED, 0));
    ASSERT_TRUE(m_driver.CompleteOldest(STATUS_CANCELLED, 0));
    EXPECT_EQ(LockedBufferCount(), lockedBefore);
    EXPECT_EQ(Dequeue(), &first);
    EXPECT_EQ(Dequeue(), &second);
    EXPECT_EQ(first.status, STATUS_CANCELLED);

    m_driver.onControl = [&](CIrp& irp) {
        EXPECT_EQ(irp.MdlAddress(), nullptr) << "no output, nothing locked";
        return STATUS_SUCCESS;
    };
    OVERLAPPED empty;
    EXPECT_EQ(DeviceIoControl(handle, kDirectCode, nullptr, 0, nullptr, 0, nullptr, &empty),
              STATUS_SUCCESS);
    EXPECT_EQ(empty.bufferToken, 0u);
    CloseHandle(handle);
}

TEST_F(IoManagerTest, CancelIoExRunsTheCancelRoutineOfTheNamedRequestOnly) {
    const HANDLE handle = OpenAsync();
    m_driver.onControl = [&](CIrp& irp) { return m_driver.Hold(irp); };
    OVERLAPPED a;
    OVERLAPPED b;
    DeviceIoControl(handle, kBufferedCode, nullptr, 0, nullptr, 0, nullptr, &a);
    DeviceIoControl(handle, kBufferedCode, nullptr, 0, nullptr, 0, nullptr, &b);
    ASSERT_EQ(m_driver.HeldCount(), 2u);

    EXPECT_TRUE(CancelIoEx(handle, &b));
    EXPECT_EQ(m_driver.HeldCount(), 1u);
    EXPECT_EQ(Dequeue(), &b);
    EXPECT_EQ(b.status, STATUS_CANCELLED);
    EXPECT_EQ(a.status, STATUS_PENDING);
    EXPECT_FALSE(CancelIoEx(handle, &b)) << "nothing of b is pending any more";
    CloseHandle(handle);
}

TEST_F(IoManagerTest, CancelRoutineTakenByACancellationIsNotReturnedToTheDriver) {
    const HANDLE handle = OpenAsync();
    CIrp* held = nullptr;
    m_driver.onControl = [&](CIrp& irp) {
        held = &irp;
        irp.MarkPending();
        EXPECT_TRUE(irp.ArmCancelRoutine([](CIrp&, void*) {}, nullptr));
        return STATUS_PENDING;
    };
    OVERLAPPED overlapped;
    DeviceIoControl(handle, kBufferedCode, nullptr, 0, nullptr, 0, nullptr, &overlapped);
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(held->IsCancelled());
    CancelIoEx(handle, &overlapped);  // the routine above ignores it
    EXPECT_TRUE(held->IsCancelled());
    EXPECT_EQ(held->SetCancelRoutine(nullptr), nullptr)
        << "the cancellation owns the routine; the driver must leave it alone";
    EXPECT_FALSE(held->ArmCancelRoutine([](CIrp&, void*) {}, nullptr))
        << "a cancelled request cannot be armed again";
    CompleteRequest(*held, STATUS_CANCELLED, 0);
    EXPECT_EQ(Dequeue(), &overlapped);
    EXPECT_EQ(overlapped.status, STATUS_CANCELLED);
    CloseHandle(handle);
}

TEST_F(IoManagerTest, CloseCancelsWhatCleanupLeftAndEveryCompletionHasLandedOnReturn) {
    m_driver.completeOnCleanup = false;
    const HANDLE handle = OpenAsync();
    m_driver.onControl = [&](CIrp& irp) { return m_driver.Hold(irp); };
    OVERLAPPED requests[3];
    for (OVERLAPPED& overlapped : requests) {
        ASSERT_EQ(
            DeviceIoControl(handle, kBufferedCode, nullptr, 0, nullptr, 0, nullptr, &overlapped),
            STATUS_PENDING);
    }
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_EQ(m_driver.cleanups.load(), 1);
    EXPECT_EQ(m_driver.closes.load(), 1);
    EXPECT_EQ(m_driver.cancelRoutineRuns.load(), 3);
    for (OVERLAPPED& overlapped : requests) {
        EXPECT_EQ(overlapped.status, STATUS_CANCELLED);
        EXPECT_NE(Dequeue(), nullptr) << "cancelled requests still reach the port";
    }
    EXPECT_EQ(DeviceIoControl(handle, kBufferedCode, nullptr, 0, nullptr, 0, nullptr, nullptr),
              STATUS_INVALID_HANDLE);
}

TEST_F(IoManagerTest, DestroyedRegistrationDisconnectsOpenHandles) {
    auto driver = std::make_unique<CFakeDriver>();
    auto registration = std::make_unique<CDeviceRegistration>(*driver);
    ASSERT_TRUE(registration->Publish("\\\\.\\KTEST2"));
    const HANDLE handle = CreateFile("\\\\.\\KTEST2", 0);
    ASSERT_NE(handle, kInvalidHandle);
    registration.reset();
    driver.reset();
    EXPECT_EQ(DeviceIoControl(handle, kBufferedCode, nullptr, 0, nullptr, 0, nullptr, nullptr),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_EQ(CreateFile("\\\\.\\KTEST2", 0), kInvalidHandle);
}

TEST_F(IoManagerTest, PortWaitTimesOutAndClosedPortsFail) {
    const HANDLE port = CreateIoCompletionPort(kInvalidHandle, kInvalidHandle, 0);
    ASSERT_NE(port, kInvalidHandle);
    OVERLAPPED* overlapped = nullptr;
    EXPECT_EQ(GetQueuedCompletionStatus(port, nullptr, nullptr, &overlapped, 0),
              EPortWait::Timeout);
    EXPECT_EQ(GetQueuedCompletionStatus(port, nullptr, nullptr, &overlapped, 5),
              EPortWait::Timeout);
    EXPECT_TRUE(CloseHandle(port));
    EXPECT_EQ(GetQueuedCompletionStatus(port, nullptr, nullptr, &overlapped, 0), EPortWait::Failed);

    const HANDLE handle = OpenAsync();
    EXPECT_EQ(CreateIoCompletionPort(handle, kInvalidHandle, 1), kInvalidHandle)
        << "a handle is bound to one port";
    CloseHandle(handle);
}

// The port's notify routine runs for every completion queued to it, after the completion can
// be taken; a removed routine, or one of a closed port, runs no more.
TEST_F(IoManagerTest, NotifyRoutineTellsOfQueuedCompletionsUntilRemovedOrClosed) {
    const HANDLE handle = OpenAsync();
    struct NOTICES {
        int count = 0;
        bool dequeuable = false;
        HANDLE port = kInvalidHandle;
    } notices;
    notices.port = m_port;
    const PPORT_NOTIFY_ROUTINE notify = [](void* context) {
        auto* seen = static_cast<NOTICES*>(context);
        ++seen->count;
        OVERLAPPED* overlapped = nullptr;
        // Peeking takes the completion: it is already on the port when the routine runs.
        seen->dequeuable = GetQueuedCompletionStatus(seen->port, nullptr, nullptr, &overlapped,
                                                     0) == EPortWait::Dequeued;
    };
    ASSERT_TRUE(SetCompletionPortNotify(m_port, notify, &notices));
    EXPECT_FALSE(SetCompletionPortNotify(handle, notify, &notices)) << "not a port";

    m_driver.onControl = [&](CIrp& irp) { return m_driver.Hold(irp); };
    OVERLAPPED overlapped[3];
    for (OVERLAPPED& o : overlapped) {
        ASSERT_EQ(DeviceIoControl(handle, kBufferedCode, nullptr, 0, nullptr, 0, nullptr, &o),
                  STATUS_PENDING);
    }
    EXPECT_EQ(notices.count, 0) << "nothing completed yet";
    ASSERT_TRUE(m_driver.CompleteOldest(STATUS_SUCCESS, 0));
    EXPECT_EQ(notices.count, 1);
    EXPECT_TRUE(notices.dequeuable);

    m_driver.onControl = [&](CIrp&) { return STATUS_INVALID_PARAMETER; };
    OVERLAPPED refused;
    DeviceIoControl(handle, kBufferedCode, nullptr, 0, nullptr, 0, nullptr, &refused);
    EXPECT_EQ(notices.count, 1) << "a request failing at once queues nothing and tells nothing";

    ASSERT_TRUE(SetCompletionPortNotify(m_port, nullptr, nullptr));
    ASSERT_TRUE(m_driver.CompleteOldest(STATUS_SUCCESS, 0));
    EXPECT_EQ(notices.count, 1) << "removed";
    EXPECT_NE(Dequeue(), nullptr) << "the completion is queued all the same";

    ASSERT_TRUE(SetCompletionPortNotify(m_port, notify, &notices));
    EXPECT_TRUE(CloseHandle(m_port));
    m_port = kInvalidHandle;
    ASSERT_TRUE(m_driver.CompleteOldest(STATUS_SUCCESS, 0));
    EXPECT_EQ(notices.count, 1) << "a closed port tells nothing";
    CloseHandle(handle);
}

TEST_F(IoManagerTest, UnsupportedTransferAndMissingBuffersAreRefused) {
    const HANDLE handle = CreateFile(kName, 0);
    const uint32_t neither = CtlCode(FILE_DEVICE_UNKNOWN, 0x902, METHOD_NEITHER, 0);
    EXPECT_EQ(DeviceIoControl(handle, neither, nullptr, 0, nullptr, 0, nullptr, nullptr),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DeviceIoControl(handle, kBufferedCode, nullptr, 4, nullptr, 0, nullptr, nullptr),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(
        DeviceIoControl(kInvalidHandle, kBufferedCode, nullptr, 0, nullptr, 0, nullptr, nullptr),
        STATUS_INVALID_HANDLE);
    CloseHandle(handle);
}

}  // namespace
}  // namespace kerneltest
