// The stream statistics of a camera window: one record per entry of the transport layer's
// StatsIds enumeration plus "LostBuffersQueueFull", each queried from the stream with
// DSGetStreamInfo and kept as last, minimum, maximum and average. The records belong to
// the acquisition thread while it runs; the statistics window gets copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "genicam/GenApi.h"
#include "snapview/seams/PortixApi.h"

namespace snapview {

struct STATS_RECORD {
    std::string name;
    int32_t id = 0;
    uint32_t last = 0;
    uint32_t minimum = 0xFFFFFFFF;
    uint32_t maximum = 0;
    uint32_t average = 0;
    uint32_t count = 0;
    uint64_t total = 0;
};

// Stream information items behind the negative ids.
constexpr int32_t kStatsLostBuffersQueueFull = -1;  // item 3
constexpr int32_t kStatsIncompleteAndSkipped = -2;  // items 1408 + 1403

// Records for StatsIds' entries (symbolic name, low 32 bits of the value) and
// "LostBuffersQueueFull". Throws GenICam's exception when StatsIds is missing.
std::vector<STATS_RECORD> StatsRecordsFrom(GenApi::CNodeMapRef& grabber);

// Queries one record's value; false when the query failed (or the id has no query). The
// value is zeroed before each query: most answers fill only 4 of its 8 bytes.
bool QueryStatistic(IPortixApi& api, DS_HANDLE stream, int32_t id, uint64_t& value);

// Queries every record and counts the values below 0x7FFFFFFF.
void UpdateStatistics(IPortixApi& api, DS_HANDLE stream, std::vector<STATS_RECORD>& records);

}  // namespace snapview
