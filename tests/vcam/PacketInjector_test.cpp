// The seeded fault injector: reproducible, at the rates asked for, and what each fate does.
#include "tools/vcam/PacketInjector.h"

#include <gtest/gtest.h>

namespace {

using vcam::CPacketInjector;
using vcam::EPacketFate;

std::vector<EPacketFate> Fates(uint64_t seed, size_t n) {
    CPacketInjector injector(seed, 100, 50, 30);
    std::vector<EPacketFate> fates;
    for (size_t i = 0; i < n; ++i) {
        fates.push_back(injector.Next());
    }
    return fates;
}

TEST(PacketInjector, SameSeedSameFates) {
    EXPECT_EQ(Fates(7, 1000), Fates(7, 1000));
    EXPECT_NE(Fates(7, 1000), Fates(8, 1000));
}

TEST(PacketInjector, RatesAreAsAskedFor) {
    CPacketInjector injector(12345, 100, 50, 30);
    size_t counts[4] = {};
    const size_t n = 200000;
    for (size_t i = 0; i < n; ++i) {
        ++counts[static_cast<int>(injector.Next())];
    }
    EXPECT_NEAR(counts[static_cast<int>(EPacketFate::Drop)] / double(n), 0.100, 0.005);
    EXPECT_NEAR(counts[static_cast<int>(EPacketFate::Reorder)] / double(n), 0.050, 0.004);
    EXPECT_NEAR(counts[static_cast<int>(EPacketFate::Duplicate)] / double(n), 0.030, 0.003);
}

TEST(PacketInjector, NoRatesNoFaults) {
    CPacketInjector injector(1, 0, 0, 0);
    EXPECT_FALSE(injector.Active());
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(injector.Next(), EPacketFate::Send);
    }
    CPacketInjector all(1, 1000, 0, 0);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(all.Next(), EPacketFate::Drop);
    }
}

TEST(PacketInjector, OverflowingRatesAreCutInOrder) {
    CPacketInjector injector(3, 900, 500, 500);  // loss first, then duplicates
    size_t reordered = 0;
    size_t duplicated = 0;
    for (int i = 0; i < 10000; ++i) {
        const EPacketFate fate = injector.Next();
        reordered += fate == EPacketFate::Reorder;
        duplicated += fate == EPacketFate::Duplicate;
    }
    EXPECT_EQ(reordered, 0u);
    EXPECT_GT(duplicated, 0u);
}

// Replays what Process emitted against the fates Next gives for the same seed.
TEST(PacketInjector, ALossInABurstTakesThePacketsAfterItToo) {
    CPacketInjector injector(5, 2, 0, 0, 50);
    std::vector<int> out;
    const CPacketInjector::Emit emit = [&](const std::vector<uint8_t>&) { out.push_back(1); };
    size_t runs = 0;
    size_t run = 0;
    const size_t n = 100000;
    for (size_t i = 0; i < n; ++i) {
        const size_t before = out.size();
        injector.Process({0}, emit);
        if (out.size() == before) {
            ++run;
        } else if (run != 0) {
            EXPECT_EQ(run % 50, 0u) << "bursts of 50, or several back to back";
            runs += run / 50;
            run = 0;
        }
    }
    EXPECT_EQ(injector.Stats().dropped, n - out.size());
    EXPECT_NEAR(static_cast<double>(runs), n * 0.002 / (1 + 0.002 * 50), 40.0);
}

TEST(PacketInjector, ProcessAppliesEachFate) {
    const uint64_t seed = 99;
    const auto fates = Fates(seed, 200);
    CPacketInjector injector(seed, 100, 50, 30);
    std::vector<int> out;
    const CPacketInjector::Emit emit = [&](const std::vector<uint8_t>& p) { out.push_back(p[0]); };
    std::vector<int> expected;
    int held = -1;
    for (int i = 0; i < 200; ++i) {
        injector.Process({static_cast<uint8_t>(i)}, emit);
        EPacketFate fate = fates[i];
        if (fate == EPacketFate::Reorder && held >= 0) {
            fate = EPacketFate::Send;
        }
        if (fate == EPacketFate::Reorder) {
            held = i;
            continue;
        }
        if (fate == EPacketFate::Duplicate) {
            expected.push_back(i);
            expected.push_back(i);
        } else if (fate == EPacketFate::Send) {
            expected.push_back(i);
        }
        if (fate != EPacketFate::Drop && held >= 0) {
            expected.push_back(held);
            held = -1;
        }
    }
    injector.Flush(emit);
    if (held >= 0) {
        expected.push_back(held);
    }
    EXPECT_EQ(out, expected);
    const vcam::INJECTOR_STATS& stats = injector.Stats();
    EXPECT_EQ(stats.packets, 200u);
    EXPECT_GT(stats.dropped, 0u);
    EXPECT_GT(stats.reordered, 0u);
    EXPECT_GT(stats.duplicated, 0u);
}

}  // namespace
