// The data stream of a camera window with its pool of announced buffers: created and filled
// at set-up, queued again at each Play, revoked and closed at release. Every buffer the pool
// announced is revoked exactly once, also when the set-up fails half way. UI thread (the
// acquisition thread only reads the pool while it runs).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "snapview/seams/PortixApi.h"

namespace snapview {

struct STREAM_BUFFER {
    BUFFER_ID id = 0;
    std::unique_ptr<uint8_t[]> memory;
    uint32_t size = 0;
};

enum class EStreamSetUp {
    Ready,
    PacketTooLarge,  // DevCreateDataStream refused the channel's packet size
    Failed,          // error says why
};

class CAcquisitionStream {
public:
    explicit CAcquisitionStream(IPortixApi& api) : m_api(api) {}
    ~CAcquisitionStream();
    CAcquisitionStream(const CAcquisitionStream&) = delete;
    CAcquisitionStream& operator=(const CAcquisitionStream&) = delete;

    // Creates the stream of the channel (a second try after a failure other than a packet
    // size refusal) and announces (poolMegabytes x 1 MiB) / payload buffers of payload bytes.
    // A failure leaves no stream and no buffer behind.
    EStreamSetUp SetUp(DEV_HANDLE device, uint32_t channel, uint64_t payload,
                       uint32_t poolMegabytes, std::string& error);
    // Queues every buffer of the pool.
    bool QueueAll(std::string& error);
    // Revokes every buffer and closes the stream; the first failure is the error, the
    // remaining steps still run.
    bool Release(std::string& error);

    bool Exists() const { return m_stream != nullptr; }
    DS_HANDLE Handle() const { return m_stream; }
    const std::vector<STREAM_BUFFER>& Buffers() const { return m_buffers; }
    // The pool's buffer of that id; null for an id the pool never announced.
    const STREAM_BUFFER* Find(BUFFER_ID id) const;

private:
    IPortixApi& m_api;
    DS_HANDLE m_stream = nullptr;
    std::vector<STREAM_BUFFER> m_buffers;
};

}  // namespace snapview
