#include "snapview/acquisition/AcquisitionStream.h"

#include <new>

#include "snapview/acquisition/AcquisitionTexts.h"
#include "snapview/acquisition/StreamSizes.h"
#include "snapview/app/Status.h"

namespace snapview {

namespace text = acquisition_text;

CAcquisitionStream::~CAcquisitionStream() {
    std::string ignored;
    Release(ignored);
}

EStreamSetUp CAcquisitionStream::SetUp(DEV_HANDLE device, uint32_t channel, uint64_t payload,
                                       uint32_t poolMegabytes, std::string& error) {
    if (payload == 0 || payload > kMaxPayloadSize) {
        error = "The image payload of " + std::to_string(payload) + " bytes cannot be received";
        return EStreamSetUp::Failed;
    }
    GC_ERROR status = m_api.DevCreateDataStream(device, static_cast<int32_t>(channel), &m_stream);
    if (status == GC_ERR_INVALID_PARAMETER) {
        m_stream = nullptr;
        return EStreamSetUp::PacketTooLarge;
    }
    if (status != GC_ERR_SUCCESS) {
        status = m_api.DevCreateDataStream(device, static_cast<int32_t>(channel), &m_stream);
    }
    if (status != GC_ERR_SUCCESS) {
        m_stream = nullptr;
        error = text::kCreateStream;
        return EStreamSetUp::Failed;
    }
    const uint64_t count = BufferCount(poolMegabytes, payload);
    m_buffers.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        STREAM_BUFFER buffer;
        buffer.size = static_cast<uint32_t>(payload);
        buffer.memory.reset(new (std::nothrow) uint8_t[payload]);
        if (!buffer.memory) {
            error = text::kOutOfMemory;
        } else if (const GC_ERROR announced = m_api.DSAnnounceBuffer(
                       m_stream, buffer.memory.get(), buffer.size, nullptr, &buffer.id);
                   announced != GC_ERR_SUCCESS) {
            error = FlatError(text::kAnnounce, announced);
        } else {
            m_buffers.push_back(std::move(buffer));
            continue;
        }
        std::string ignored;
        Release(ignored);
        return EStreamSetUp::Failed;
    }
    return EStreamSetUp::Ready;
}

bool CAcquisitionStream::QueueAll(std::string& error) {
    for (const STREAM_BUFFER& buffer : m_buffers) {
        if (const GC_ERROR status = m_api.DSQueueBuffer(m_stream, buffer.id);
            status != GC_ERR_SUCCESS) {
            error = FlatError(text::kQueue, status);
            return false;
        }
    }
    return true;
}

bool CAcquisitionStream::Release(std::string& error) {
    if (m_stream == nullptr) {
        return true;
    }
    bool ok = true;
    for (STREAM_BUFFER& buffer : m_buffers) {
        void* memory = nullptr;
        void* user = nullptr;
        if (const GC_ERROR status = m_api.DSRevokeBuffer(m_stream, buffer.id, &memory, &user);
            status != GC_ERR_SUCCESS && ok) {
            error = FlatError(text::kRevoke, status);
            ok = false;
        }
    }
    // A buffer the library would not give back may still be written into: it is kept
    // alive with the stream's closing rather than freed under the library's hands.
    if (ok) {
        m_buffers.clear();
    } else {
        for (STREAM_BUFFER& buffer : m_buffers) {
            buffer.memory.release();  // NOLINT: deliberately leaked, see above
        }
        m_buffers.clear();
    }
    if (const GC_ERROR status = m_api.DSClose(m_stream); status != GC_ERR_SUCCESS && ok) {
        error = FlatError(text::kCloseStream, status);
        ok = false;
    }
    m_stream = nullptr;
    return ok;
}

const STREAM_BUFFER* CAcquisitionStream::Find(BUFFER_ID id) const {
    for (const STREAM_BUFFER& buffer : m_buffers) {
        if (buffer.id == id) {
            return &buffer;
        }
    }
    return nullptr;
}

}  // namespace snapview
