// The routines that copy stream payload into image buffers, chosen once by processor
// vendor. Large image data is written with stores that bypass the caches, so that
// frames passing through do not push everything else out of them. The engine uses the
// chosen routine for payloads above kCopyRoutineThreshold bytes and a plain copy below.
// All routines are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace svpathd {

using COPY_ROUTINE = void (*)(void* destination, const void* source, size_t length);

constexpr size_t kCopyRoutineThreshold = 256;

struct COPY_CHOICE {
    COPY_ROUTINE routine;
    const char* name;
    // The same copy without its closing fence, for a caller that copies many pieces into a
    // buffer and calls CopyFence() once before it hands the buffer on: a fence after every
    // packet-sized copy waits for that copy's stores to reach memory.
    COPY_ROUTINE unfenced;
};

// "GenuineIntel": streaming stores for everything. "AuthenticAMD": cached stores below
// 64 KB, streaming stores from there on, and above 197 KB the source is read ahead in 8 KB
// chunks. Any other vendor: a plain copy. (Measured on an AMD processor: packet-sized
// copies with cached stores cost less than streaming ones, also into a pool of buffers
// larger than the cache.)
COPY_CHOICE SelectCopyRoutine(std::string_view vendor);

// The CPUID vendor string of this processor (empty where there is none).
std::string ProcessorVendor();

void CopyPlain(void* destination, const void* source, size_t length);
void CopyStreaming(void* destination, const void* source, size_t length);
void CopyAmd(void* destination, const void* source, size_t length);
void CopyStreamingUnfenced(void* destination, const void* source, size_t length);
void CopyAmdUnfenced(void* destination, const void* source, size_t length);

// Makes every earlier copy of the calling thread visible to other threads (streaming stores
// are weakly ordered; a lock's release does not order them on every processor).
void CopyFence();

}  // namespace svpathd
