/*
 * Fetches delivered buffers, statistics and frame sizes for an acquisition. NextDeliveredBuffer
 * yields a buffer ID, which BufferInfoValue takes together with the stream; PayloadSize works from
 * the node map alone. Nothing is kept between calls.
 */
#include "tools/portix/Streaming.h"

#include <algorithm>
#include <cstring>

#include "tools/portix/ImageFiles.h"

namespace portixcli {

namespace {

// An info value of 4 or 8 bytes, read into an 8-byte buffer.
uint64_t Widen(uint64_t value, uint32_t size) {
    if (size == 4) {
        uint32_t narrow = 0;
        std::memcpy(&narrow, &value, 4);
        return narrow;
    }
    return size == 8 ? value : 0;
}

}  // namespace

// True means that a fetch was tried, not that it succeeded: the caller must check result before
// using id. The queue count is asked first, so an empty queue returns false without a fetch.
bool NextDeliveredBuffer(EVENT_HANDLE event, BUFFER_ID& id, int32_t& result) {
    uint32_t queued = 0;
    int32_t type = 0;
    uint32_t size = sizeof(queued);
    if (GCGetEventInfo(event, EVENT_INFO_NUM_IN_QUEUE, &type, &queued, &size) != GC_ERR_SUCCESS ||
        queued == 0) {
        return false;
    }
    id = 0;
    size = sizeof(id);
    result = GCGetEventData(event, &id, &size);
    return true;
}

uint64_t StreamInfoValue(DS_HANDLE stream, int32_t cmd) {
    uint64_t value = 0;
    int32_t type = 0;
    uint32_t size = sizeof(value);
    DSGetStreamInfo(stream, cmd, &type, &value, &size);
    // The size handed back tells Widen whether 4 or 8 bytes of value count.
    return Widen(value, size);
}

uint64_t BufferInfoValue(DS_HANDLE stream, BUFFER_ID id, int32_t cmd) {
    uint64_t value = 0;
    int32_t type = 0;
    uint32_t size = sizeof(value);
    const bool ok = DSGetBufferInfo(stream, id, cmd, &type, &value, &size) == GC_ERR_SUCCESS;
    return ok ? Widen(value, size) : 0;
}

uint64_t PayloadSize(GenApi::INodeMap& map) {
    GenApi::CIntegerPtr payload(map.GetNode("PayloadSize"));
    if (GenApi::IsReadable(payload)) {
        return static_cast<uint64_t>(std::max<int64_t>(payload->GetValue(), 0));
    }
    // Without a readable PayloadSize, the size is worked out from the image dimensions and the
    // pixel format, and all three must be readable.
    GenApi::CIntegerPtr width(map.GetNode("Width"));
    GenApi::CIntegerPtr height(map.GetNode("Height"));
    GenApi::CEnumerationPtr format(map.GetNode("PixelFormat"));
    if (!GenApi::IsReadable(width) || !GenApi::IsReadable(height) || !GenApi::IsReadable(format)) {
        return 0;
    }
    return FrameBytes(static_cast<uint32_t>(format->GetIntValue()),
                      static_cast<uint32_t>(width->GetValue()),
                      static_cast<uint32_t>(height->GetValue()));
}

}  // namespace portixcli
