/*
 * Copies memory either with memcpy or with SSE2 streaming stores that bypass the cache, and picks
 * the routine from the processor's vendor string. The streaming work is done without a fence; the
 * fenced entry points add one per call, while the unfenced ones leave it to the caller, who can
 * make several copies and then call CopyFence once. Off x86-64 every copy is a memcpy and the
 * fence is empty. Source and destination must not overlap.
 */
#include "drivers/svpathd/CopyRoutine.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace svpathd {
namespace {

constexpr size_t kStreamingFrom = 64 * 1024;
constexpr size_t kChunkedFrom = 3152 * 64;  // 201,728 bytes
constexpr size_t kChunk = 8 * 1024;
constexpr size_t kPrefetchAhead = 768;

}  // namespace

void CopyPlain(void* destination, const void* source, size_t length) {
    std::memcpy(destination, source, length);
}

#if defined(__x86_64__)

namespace {

void StreamUnfenced(void* destination, const void* source, size_t length) {
    auto* out = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(source);
    // Up to the first 16-byte aligned destination address with ordinary stores.
    size_t head = (16 - (reinterpret_cast<uintptr_t>(out) & 15)) & 15;
    if (head > length) {
        head = length;
    }
    std::memcpy(out, in, head);
    out += head;
    in += head;
    length -= head;
    for (; length >= 64; length -= 64, in += 64, out += 64) {
        // Near the end this address lies past the source, which is harmless because a prefetch
        // never faults.
        _mm_prefetch(reinterpret_cast<const char*>(in + kPrefetchAhead), _MM_HINT_NTA);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + 48), d);
    }
    for (; length >= 16; length -= 16, in += 16, out += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(out),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    }
    std::memcpy(out, in, length);
}

// Picks by length: 100,000 bytes are streamed in one pass, while 201,728 bytes go as 24 chunks of
// 8,192 and a last one of 5,120.
void AmdUnfenced(void* destination, const void* source, size_t length) {
    if (length < kStreamingFrom) {
        std::memcpy(destination, source, length);
        return;
    }
    if (length < kChunkedFrom) {
        StreamUnfenced(destination, source, length);
        return;
    }
    auto* out = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(source);
    while (length != 0) {
        const size_t chunk = length < kChunk ? length : kChunk;
        // Read the chunk through once so that the streaming pass finds it in the cache.
        for (size_t offset = 0; offset < chunk; offset += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(in + offset), _MM_HINT_T0);
        }
        // A full chunk is a multiple of 16, so a misaligned destination stays equally misaligned
        // and each chunk repeats the short head and tail copies.
        StreamUnfenced(out, in, chunk);
        out += chunk;
        in += chunk;
        length -= chunk;
    }
}

}  // namespace

// Streaming stores are weakly ordered. Without this fence, another thread could see a later "data
// ready" store before the copied bytes.
void CopyFence() {
    _mm_sfence();
}

void CopyStreamingUnfenced(void* destination, const void* source, size_t length) {
    StreamUnfenced(destination, source, length);
}

void CopyAmdUnfenced(void* destination, const void* source, size_t length) {
    AmdUnfenced(destination, source, length);
}

void CopyStreaming(void* destination, const void* source, size_t length) {
    StreamUnfenced(destination, source, length);
    _mm_sfence();
}

void CopyAmd(void* destination, const void* source, size_t length) {
    AmdUnfenced(destination, source, length);
    _mm_sfence();
}

std::string ProcessorVendor() {
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) {
        return {};
    }
    char vendor[12];
    // CPUID leaf 0 returns the name in the order EBX, EDX, ECX, with no terminating zero, hence
    // the explicit length below.
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    return std::string(vendor, sizeof vendor);
}

#else

void CopyFence() {}

void CopyStreaming(void* destination, const void* source, size_t length) {
    std::memcpy(destination, source, length);
}

void CopyAmd(void* destination, const void* source, size_t length) {
    std::memcpy(destination, source, length);
}

void CopyStreamingUnfenced(void* destination, const void* source, size_t length) {
    std::memcpy(destination, source, length);
}

void CopyAmdUnfenced(void* destination, const void* source, size_t length) {
    std::memcpy(destination, source, length);
}

std::string ProcessorVendor() {
    return {};
}

#endif

COPY_CHOICE SelectCopyRoutine(std::string_view vendor) {
    if (vendor == "GenuineIntel") {
        return {&CopyStreaming, "Intel", &CopyStreamingUnfenced};
    }
    if (vendor == "AuthenticAMD") {
        return {&CopyAmd, "AMD", &CopyAmdUnfenced};
    }
    // Any other vendor gets memcpy for both entries, as its ordinary stores need no fence.
    return {&CopyPlain, "plain", &CopyPlain};
}

}  // namespace svpathd
