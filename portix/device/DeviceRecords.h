// The records of the device's message-channel and event operations, as callers of the legacy
// custom-feature entry and the event objects exchange them. Packed, no gaps; fields marked
// "raw" hold bytes in the camera's (network) byte order and are passed through unchanged, the
// others are in host order.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// OpenMessageChannel's request. -1 (0xFFFF for the port) keeps what the camera has.
struct _CV_OPEN_MESSAGE_CHANNEL {
    uint16_t port;            // host order; 0xFFFF: the port the camera already holds
    int32_t destinationIp;    // raw; -1: the adapter's own address
    int32_t transmitTimeout;  // raw; -1: leave the camera's value
    int32_t retryCount;       // raw; -1: leave the camera's value
};
static_assert(sizeof(_CV_OPEN_MESSAGE_CHANNEL) == 14);
static_assert(offsetof(_CV_OPEN_MESSAGE_CHANNEL, destinationIp) == 2);
static_assert(offsetof(_CV_OPEN_MESSAGE_CHANNEL, transmitTimeout) == 6);
static_assert(offsetof(_CV_OPEN_MESSAGE_CHANNEL, retryCount) == 10);

// GetEvent's request.
struct _CV_GET_EVENT {
    int32_t timeoutMs;  // negative (-1): wait without end
};
static_assert(sizeof(_CV_GET_EVENT) == 4);

// One event of an EVENT_CMD packet.
struct CV_EVENT_ENTRY {
    uint16_t eventId;
    uint16_t streamChannel;
    uint16_t blockId;
    uint8_t timestampHigh[4];  // raw
    uint8_t timestampLow[4];   // raw
};
static_assert(sizeof(CV_EVENT_ENTRY) == 14);
static_assert(offsetof(CV_EVENT_ENTRY, timestampHigh) == 6);

constexpr size_t kCvEventSize = 559;
constexpr size_t kCvEventMaxData = 540;
// As many entries as the record has room for; a packet can carry fewer (34 at most).
constexpr size_t kCvEventMaxEntries = (kCvEventSize - 4) / sizeof(CV_EVENT_ENTRY);  // 39

constexpr uint8_t kCvEventKindEvent = 0;      // EVENT_CMD
constexpr uint8_t kCvEventKindEventData = 1;  // EVENTDATA_CMD

// Kind 0: an EVENT_CMD packet.
struct CV_EVENT_PACKET {
    uint8_t requestId[2];  // raw
    uint8_t count;
    CV_EVENT_ENTRY events[kCvEventMaxEntries];
};

// Kind 1: an EVENTDATA_CMD packet.
struct CV_EVENTDATA_PACKET {
    uint8_t requestId[2];  // raw
    uint16_t eventId;
    uint16_t streamChannel;
    uint16_t blockId;
    uint8_t timestampHigh[4];  // raw
    uint8_t timestampLow[4];   // raw
    uint16_t dataLength;
    uint8_t data[kCvEventMaxData];
};

struct _CV_EVENT {
    uint8_t kind;
    union {
        CV_EVENT_PACKET event;
        CV_EVENTDATA_PACKET eventData;
    };
};
static_assert(sizeof(_CV_EVENT) == kCvEventSize);
static_assert(offsetof(_CV_EVENT, event) + offsetof(CV_EVENT_PACKET, count) == 3);
static_assert(offsetof(_CV_EVENT, event) + offsetof(CV_EVENT_PACKET, events) == 4);
static_assert(offsetof(_CV_EVENT, eventData) + offsetof(CV_EVENTDATA_PACKET, eventId) == 3);
static_assert(offsetof(_CV_EVENT, eventData) + offsetof(CV_EVENTDATA_PACKET, streamChannel) == 5);
static_assert(offsetof(_CV_EVENT, eventData) + offsetof(CV_EVENTDATA_PACKET, blockId) == 7);
static_assert(offsetof(_CV_EVENT, eventData) + offsetof(CV_EVENTDATA_PACKET, timestampHigh) == 9);
static_assert(offsetof(_CV_EVENT, eventData) + offsetof(CV_EVENTDATA_PACKET, dataLength) == 17);
static_assert(offsetof(_CV_EVENT, eventData) + offsetof(CV_EVENTDATA_PACKET, data) == 19);

// SendEventAck's request.
struct _CV_SEND_EVENT_ACK {
    uint8_t kind;          // as in _CV_EVENT
    uint8_t requestId[2];  // raw, copied from the event
    uint8_t status[2];     // raw
};
static_assert(sizeof(_CV_SEND_EVENT_ACK) == 5);

#pragma pack(pop)
