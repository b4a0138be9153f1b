#include "drivers/svpathd/edge/StreamFilter.h"

#include <arpa/inet.h>

namespace svpathd {

namespace {

// Frame offsets (Ethernet header of 14 bytes).
constexpr uint32_t kEtherTypeOffset = 12;
constexpr uint32_t kIpOffset = 14;
constexpr uint32_t kIpFragmentOffset = kIpOffset + 6;
constexpr uint32_t kIpProtocolOffset = kIpOffset + 9;
constexpr uint32_t kIpSourceOffset = kIpOffset + 12;
// Relative to the IP header's length in X: the UDP destination port.
constexpr uint32_t kUdpPortAfterIp = kIpOffset + 2;
// Relative to the IP header's length in X: the GVSP packet format (UDP header 8, then the
// GVSP header's status 2, block id 2, format 1).
constexpr uint32_t kGvspFormatAfterIp = kIpOffset + 8 + 4;
constexpr uint32_t kGvspTrailerFormat = 2;
constexpr uint32_t kMoreFragmentsAndOffset = 0x3FFF;
// Scratch memory words.
constexpr uint32_t kSourceSlot = 0;
constexpr uint32_t kPortSlot = 1;

sock_filter Statement(uint16_t code, uint32_t k) {
    return sock_filter{code, 0, 0, k};
}

sock_filter Jump(uint16_t code, uint32_t k, uint8_t whenTrue, uint8_t whenFalse) {
    return sock_filter{code, whenTrue, whenFalse, k};
}

// The checks every accepted frame passes; they leave the IP header's length in X.
std::vector<sock_filter> CommonChecks() {
    // Conditional jumps reach at most 255 instructions ahead, so the common checks reject
    // through a "drop" placed right after them, which an unconditional jump steps over.
    //   0 ldh [12]          1 jeq #0x800 else 8
    //   2 ldb [23]          3 jeq #17 else 8
    //   4 ldh [20]          5 jset #0x3fff then 8
    //   6 ldxb 4*([14]&0xf) 7 ja 9
    //   8 ret #0            9... the targets, then ret #0
    std::vector<sock_filter> program = {
        Statement(BPF_LD | BPF_H | BPF_ABS, kEtherTypeOffset),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, 0x0800, 0, 6),
        Statement(BPF_LD | BPF_B | BPF_ABS, kIpProtocolOffset),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, 17, 0, 4),
        Statement(BPF_LD | BPF_H | BPF_ABS, kIpFragmentOffset),
        Jump(BPF_JMP | BPF_JSET | BPF_K, kMoreFragmentsAndOffset, 2, 0),
        Statement(BPF_LDX | BPF_B | BPF_MSH, kIpOffset),
        Statement(BPF_JMP | BPF_JA, 1),
        Statement(BPF_RET | BPF_K, 0),
    };
    return program;
}

}  // namespace

std::vector<sock_filter> BuildUdpFilter() {
    std::vector<sock_filter> program = CommonChecks();
    program.push_back(Statement(BPF_RET | BPF_K, kFilterSnapLength));
    return program;
}

namespace {

// The common checks and, with trailersOnly, the test for a GVSP trailer; X holds the IP
// header's length after them.
std::vector<sock_filter> UdpChecks(bool trailersOnly) {
    std::vector<sock_filter> program = CommonChecks();
    if (trailersOnly) {
        // A trailer, or dropped (by the return right after the jump: conditional jumps reach
        // only 255 instructions ahead, the program's end may lie further).
        program.push_back(Statement(BPF_LD | BPF_B | BPF_IND, kGvspFormatAfterIp));
        program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, kGvspTrailerFormat, 1, 0));
        program.push_back(Statement(BPF_RET | BPF_K, 0));
    }
    return program;
}

// Accepts, with snapLength bytes, a frame of one target's stream; with trailersOnly, only
// when it is a GVSP trailer. Too many targets: every such frame.
std::vector<sock_filter> TargetsProgram(const std::vector<CAPTURE_TARGET>& targets,
                                        bool trailersOnly, uint32_t snapLength) {
    if (targets.empty()) {
        return BuildDropAllFilter();
    }
    std::vector<sock_filter> program = UdpChecks(trailersOnly);
    if (targets.size() > kMaxFilterTargets) {
        program.push_back(Statement(BPF_RET | BPF_K, snapLength));
        return program;
    }
    // Source address and port are read from the packet once, into scratch memory: a packet
    // load costs the kernel many more instructions than a scratch load.
    program.push_back(Statement(BPF_LD | BPF_W | BPF_ABS, kIpSourceOffset));
    program.push_back(Statement(BPF_ST, kSourceSlot));
    program.push_back(Statement(BPF_LD | BPF_H | BPF_IND, kUdpPortAfterIp));
    program.push_back(Statement(BPF_ST, kPortSlot));
    // Per target: ld source; jeq address else next; ld port; jeq port else next; accept.
    for (const CAPTURE_TARGET& target : targets) {
        program.push_back(Statement(BPF_LD | BPF_MEM, kSourceSlot));
        program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, ntohl(target.cameraAddress), 0, 3));
        program.push_back(Statement(BPF_LD | BPF_MEM, kPortSlot));
        program.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, ntohs(target.port), 0, 1));
        program.push_back(Statement(BPF_RET | BPF_K, snapLength));
    }
    program.push_back(Statement(BPF_RET | BPF_K, 0));
    return program;
}

}  // namespace

std::vector<sock_filter> BuildStreamFilter(const std::vector<CAPTURE_TARGET>& targets) {
    if (targets.size() > kMaxFilterTargets) {
        return BuildUdpFilter();
    }
    return TargetsProgram(targets, false, kFilterSnapLength);
}

std::vector<sock_filter> BuildTrailerFilter(const std::vector<CAPTURE_TARGET>& targets) {
    return TargetsProgram(targets, true, kTrailerSnapLength);
}

std::vector<sock_filter> BuildUdpTrailerFilter() {
    std::vector<sock_filter> program = UdpChecks(true);
    program.push_back(Statement(BPF_RET | BPF_K, kTrailerSnapLength));
    return program;
}

bool IsTrailerFrame(const uint8_t* frame, size_t length) {
    // As the programs read it: an unfragmented IPv4 UDP frame whose GVSP format byte is 2.
    if (length < kIpOffset + 20 || frame[kEtherTypeOffset] != 0x08 ||
        frame[kEtherTypeOffset + 1] != 0x00 || frame[kIpProtocolOffset] != 17 ||
        ((frame[kIpFragmentOffset] << 8 | frame[kIpFragmentOffset + 1]) &
         kMoreFragmentsAndOffset) != 0) {
        return false;
    }
    const size_t format = size_t{frame[kIpOffset] & 0x0Fu} * 4 + kGvspFormatAfterIp;
    return format < length && frame[format] == kGvspTrailerFormat;
}

std::vector<sock_filter> BuildDropAllFilter() {
    return {Statement(BPF_RET | BPF_K, 0)};
}

}  // namespace svpathd
