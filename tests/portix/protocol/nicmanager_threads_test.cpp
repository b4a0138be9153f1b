// The adapter-manager base under concurrent use: slots opened and closed from many
// threads, a receive thread feeding frames while users take them, blocking receives
// woken by a close, and reference counting from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "nicmanager_fake.h"
#include "portix/system/TLC.h"

namespace {

using namespace nictest;

constexpr uint8_t kBad = CNICManager::kInvalidSlot;

CFakeNICManager* NewHost() {
    return new CFakeNICManager(Ip(169, 254, 99, 99), Ip(255, 255, 0, 0), Mac(0x01));
}

std::vector<uint8_t> FrameTo(uint16_t port, uint32_t sequence) {
    std::vector<uint8_t> payload(4);
    std::memcpy(payload.data(), &sequence, 4);
    return framesample::MakeUdpFrame({Mac(0x01), Mac(0x02), Ip(169, 254, 10, 20),
                                      Ip(169, 254, 99, 99), Port(3956), port, payload});
}

TEST(NICManagerThreads, ConcurrentOpensOfDistinctPortsGetDistinctSlots) {
    CFakeNICManager host{Ip(169, 254, 99, 99), Ip(255, 255, 0, 0), Mac(0x01)};
    std::vector<std::vector<uint8_t>> slots(16);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 16; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 4; ++i) {
                    slots[t].push_back(
                        host.OpenSS(Port(static_cast<uint16_t>(50000 + t * 4 + i)), 0));
                }
            });
        }
    }
    std::set<uint8_t> distinct;
    for (const auto& perThread : slots) {
        for (uint8_t slot : perThread) {
            EXPECT_NE(slot, kBad);
            distinct.insert(slot);
        }
    }
    EXPECT_EQ(distinct.size(), 64u);
    EXPECT_EQ(host.OpenSS(Port(60000), 0), kBad);
}

TEST(NICManagerThreads, ConcurrentOpensOfOnePortShareOneSlot) {
    CFakeNICManager host{Ip(169, 254, 99, 99), Ip(255, 255, 0, 0), Mac(0x01)};
    std::vector<uint8_t> slots(16, kBad);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 16; ++t) {
            threads.emplace_back([&, t] { slots[t] = host.OpenSS(Port(3956), 0); });
        }
    }
    EXPECT_NE(slots[0], kBad);
    EXPECT_TRUE(std::all_of(slots.begin(), slots.end(), [&](uint8_t s) { return s == slots[0]; }));
}

TEST(NICManagerThreads, OpenAndCloseChurnWhileFramesArrive) {
    CTLCOverride timeout(TLC_REGISTER_COMM_TIMEOUT, 1);
    CFakeNICManager host{Ip(169, 254, 99, 99), Ip(255, 255, 0, 0), Mac(0x01)};
    std::atomic<bool> done{false};
    std::jthread receiver([&] {
        uint32_t sequence = 0;
        while (!done.load()) {
            const auto frame = FrameTo(Port(static_cast<uint16_t>(50000 + sequence % 8)), sequence);
            host.ParseMACLayer(frame.data(), frame.size());
            ++sequence;
        }
    });
    {
        std::vector<std::jthread> users;
        for (int t = 0; t < 8; ++t) {
            users.emplace_back([&, t] {
                CTLCOverride briefWait(TLC_REGISTER_COMM_TIMEOUT, 1);
                for (int round = 0; round < 200; ++round) {
                    const uint8_t slot = host.OpenSS(Port(static_cast<uint16_t>(50000 + t)), 0);
                    ASSERT_NE(slot, kBad);
                    uint8_t buffer[16];
                    int32_t length = sizeof buffer;
                    const short got = host.RecvSS(slot, buffer, &length, nullptr, nullptr, nullptr);
                    ASSERT_TRUE(got == 0 || got == 4);
                    host.IsDataAvailable(slot, 1);
                    host.CloseSS(slot);
                }
            });
        }
    }
    done = true;
}

TEST(NICManagerThreads, EveryFrameFedByTheReceiveThreadIsTakenInOrder) {
    CFakeNICManager host{Ip(169, 254, 99, 99), Ip(255, 255, 0, 0), Mac(0x01)};
    const uint8_t slot = host.OpenSS(Port(50123), 1);  // blocking: waits without limit
    constexpr uint32_t kFrames = 2000;
    std::jthread receiver([&] {
        for (uint32_t i = 0; i < kFrames; ++i) {
            const auto frame = FrameTo(Port(50123), i);
            ASSERT_EQ(host.ParseMACLayer(frame.data(), frame.size()), 1);
            // Learning runs alongside the look-ups of the other thread.
            host.AddARPTableEntry(Ip(10, 0, 0, static_cast<uint8_t>(i % 100)),
                                  Mac(static_cast<uint8_t>(i)));
        }
    });
    for (uint32_t i = 0; i < kFrames; ++i) {
        uint32_t value = 0xFFFFFFFF;
        int32_t length = sizeof value;
        ASSERT_EQ(host.RecvSS(slot, &value, &length, nullptr, nullptr, nullptr), 4);
        ASSERT_EQ(value, i);
        host.ArpLookForIP(Ip(10, 0, 0, static_cast<uint8_t>(i % 100)));
    }
}

TEST(NICManagerThreads, ClosingASlotWakesABlockedReceive) {
    CFakeNICManager host{Ip(169, 254, 99, 99), Ip(255, 255, 0, 0), Mac(0x01)};
    const uint8_t blocking = host.OpenSS(Port(50123), 1);
    const uint8_t message = host.OpenSS(Port(50124), 0);
    std::atomic<int> results{0};
    std::atomic<int> returned{0};
    std::jthread waiter([&] {
        uint8_t buffer[16];
        int32_t length = sizeof buffer;
        results += host.RecvSS(blocking, buffer, &length, nullptr, nullptr, nullptr);
        ++returned;
    });
    std::jthread messageWaiter([&] {
        uint8_t buffer[16];
        int32_t length = sizeof buffer;
        results += host.RecvSSMessage(message, buffer, &length, nullptr, nullptr, nullptr);
        ++returned;
    });
    // Whether the waiters already wait or not, a close must make them return 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    host.CloseSS(blocking);
    host.CloseSS(message);
    waiter.join();
    messageWaiter.join();
    EXPECT_EQ(returned.load(), 2);
    EXPECT_EQ(results.load(), 0);
}

TEST(NICManagerThreads, ReferenceCountingFromManyThreads) {
    CNICManager* manager = NewHost();
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([manager] {
                for (int i = 0; i < 10000; ++i) {
                    manager->AddRef();
                    manager->Release();
                }
            });
        }
    }
    EXPECT_EQ(manager->AddRef(), 2u);
    EXPECT_EQ(manager->Release(), 1u);
    EXPECT_EQ(manager->Release(), 0u);  // destroyed; ASan reports a leak otherwise
}

}  // namespace
