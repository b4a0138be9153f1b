// The classic BPF programs of the receive edge. The packet socket's program passes only the
// frames a configured stream may take: unfragmented IPv4 UDP from a stream's camera to its
// port, whole. Everything else stays with the Linux stack alone, so the edge thread never
// sees it. The doorbell's program passes only the trailers among those. The drop-all program
// keeps a socket's queue empty.
//
// Pure functions; any thread.
#pragma once

#include <linux/filter.h>

#include <cstddef>
#include <vector>

#include "drivers/svpathd/SvpathDriver.h"

namespace svpathd {

// More targets than this would make a program larger than a socket may hold by default
// (net.core.optmem_max); the filter then passes all unfragmented IPv4 UDP and the engine sorts.
constexpr size_t kMaxFilterTargets = 256;

// Bytes of a frame the program keeps: all of it.
constexpr uint32_t kFilterSnapLength = 0x40000;

// For a packet socket of the Ethernet type: accepts a frame when it is IPv4 (EtherType 0x0800),
// carries UDP, is not a fragment, and comes from one target's camera to its port.
std::vector<sock_filter> BuildStreamFilter(const std::vector<CAPTURE_TARGET>& targets);

// For the trailer doorbell: accepts, cut to kTrailerSnapLength bytes, the frames that
// BuildStreamFilter accepts for the same targets and that are GVSP trailers (format byte 2).
std::vector<sock_filter> BuildTrailerFilter(const std::vector<CAPTURE_TARGET>& targets);
// Accepts every unfragmented IPv4 UDP frame that is a GVSP trailer: the doorbell's fallback.
std::vector<sock_filter> BuildUdpTrailerFilter();
// Bytes of a trailer the doorbell keeps: the headers.
constexpr uint32_t kTrailerSnapLength = 64;

// Whether a frame is an unfragmented IPv4 UDP frame with a GVSP trailer's format byte: the
// test of BuildTrailerFilter, for frames of the stream ring.
bool IsTrailerFrame(const uint8_t* frame, size_t length);

// Accepts every unfragmented IPv4 UDP frame: the fallback when a program of targets cannot
// be attached.
std::vector<sock_filter> BuildUdpFilter();

// Accepts nothing.
std::vector<sock_filter> BuildDropAllFilter();

}  // namespace svpathd
