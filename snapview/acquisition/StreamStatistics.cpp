/*
 * Builds the list of statistics and keeps running values for each. StatsRecordsFrom creates the
 * records once; UpdateStatistics then passes each id to QueryStatistic and folds the answer into
 * its record. Ids from 0 up are passed on as stream information items, while negative ones select
 * special queries.
 */
#include "snapview/acquisition/StreamStatistics.h"

#include <algorithm>

#include "snapview/nodemaps/NodeMaps.h"

namespace snapview {

std::vector<STATS_RECORD> StatsRecordsFrom(GenApi::CNodeMapRef& grabber) {
    std::vector<STATS_RECORD> records;
    auto* ids = dynamic_cast<GenApi::IEnumeration*>(GetFeature(grabber, "StatsIds"));
    if (ids != nullptr) {
        GenApi::node_vector entries;
        ids->GetEntries(entries);
        for (GenApi::INode* node : entries) {
            if (auto* entry = dynamic_cast<GenApi::IEnumEntry*>(node)) {
                STATS_RECORD record;
                record.name = entry->GetSymbolic();
                // Values with bit 31 set become negative and so take the special branches of
                // QueryStatistic: 0xFFFFFFFF becomes -1.
                record.id = static_cast<int32_t>(static_cast<uint32_t>(entry->GetValue()));
                records.push_back(record);
            }
        }
    }
    STATS_RECORD lost;
    lost.name = "LostBuffersQueueFull";
    lost.id = kStatsLostBuffersQueueFull;
    records.push_back(lost);
    return records;
}

bool QueryStatistic(IPortixApi& api, DS_HANDLE stream, int32_t id, uint64_t& value) {
    auto query = [&api, stream](int32_t cmd, uint64_t& out) {
        out = 0;
        uint32_t size = sizeof(out);
        return api.DSGetStreamInfo(stream, cmd, nullptr, &out, &size) == GC_ERR_SUCCESS;
    };
    if (id >= 0) {
        return query(id, value);
    }
    if (id == kStatsLostBuffersQueueFull) {
        return query(STREAM_INFO_NUM_UNDERRUN, value);
    }
    if (id == kStatsIncompleteAndSkipped) {
        uint64_t incomplete = 0;
        uint64_t skipped = 0;
        // If the first query fails the second is not made; value is still written, but the false
        // result marks it as unusable.
        const bool ok = query(STREAM_INFO_INCOMPLETE_IMAGES, incomplete) &&
                        query(STREAM_INFO_BLOCK_IDS_SKIPPED, skipped);
        value = incomplete + skipped;
        return ok;
    }
    value = 0;
    return false;
}

void UpdateStatistics(IPortixApi& api, DS_HANDLE stream, std::vector<STATS_RECORD>& records) {
    for (STATS_RECORD& record : records) {
        uint64_t value = 0;
        // A skipped sample leaves the whole record as it was, so last keeps the previous good
        // value and the average is not disturbed.
        if (!QueryStatistic(api, stream, record.id, value) || value >= 0x7FFFFFFF) {
            continue;
        }
        const uint32_t sample = static_cast<uint32_t>(value);
        ++record.count;
        record.total += sample;
        record.last = sample;
        // The initial minimum of 0xFFFFFFFF makes the first accepted sample the minimum.
        record.minimum = std::min(record.minimum, sample);
        record.maximum = std::max(record.maximum, sample);
        // Rounds down: samples 5 and 6 give 11 / 2 = 5. The total has 64 bits because a few large
        // samples would overflow 32.
        record.average = static_cast<uint32_t>(record.total / record.count);
    }
}

}  // namespace snapview
