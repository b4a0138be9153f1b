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

std::vector<sock_filter> BuildStreamFilter(const std::vector<CAPTURE_TARGET>& targets) {
    if (targets.empty()) {
        return BuildDropAllFilter();
    }
    if (targets.size() > kMaxFilterTargets) {
        return BuildUdpFilter();
    }
    std::vector<sock_filter> program = CommonChecks();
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
        program.push_back(Statement(BPF_RET | BPF_K, kFilterSnapLength));
    }
    program.push_back(Statement(BPF_RET | BPF_K, 0));
    return program;
}

std::vector<sock_filter> BuildDropAllFilter() {
    return {Statement(BPF_RET | BPF_K, 0)};
}

}  // namespace svpathd
