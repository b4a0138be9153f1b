// One node map used from several threads at once: the map's recursive lock serialises
// every node call, and GetLock lets a caller make several calls one step.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/genicam/GenicamTestSupport.h"

using namespace GenApi;
using genicamtest::CLoadedMap;

namespace {

const char* kNodes = R"(
<Integer Name="Width"><pValue>WidthReg</pValue><Min>0</Min><Max>100000</Max></Integer>
<IntReg Name="WidthReg"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<IntSwissKnife Name="Double"><pVariable Name="W">Width</pVariable><Formula>W*2</Formula></IntSwissKnife>
<Integer Name="Locked"><Value>0</Value></Integer>
<Integer Name="Height"><pValue>HeightReg</pValue><pIsLocked>Locked</pIsLocked></Integer>
<IntReg Name="HeightReg"><Address>4</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess><Cachable>NoCache</Cachable></IntReg>
)";

}  // namespace

TEST(NodeMapThreads, ConcurrentReadersWritersAndInvalidation) {
    CLoadedMap m(kNodes);
    auto& width = m.As<IInteger>("Width");
    auto& twice = m.As<IInteger>("Double");
    auto& height = m.As<IInteger>("Height");
    auto& locked = m.As<IInteger>("Locked");
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> unexpected{0};

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
            width.SetValue(i);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
            locked.SetValue(i % 2);
        }
    });
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                {
                    // Two reads as one step: nobody writes Width in between.
                    AutoLock lock(m.map._Ptr()->GetLock());
                    if (twice.GetValue() != 2 * width.GetValue()) {
                        ++mismatches;
                    }
                }
                try {
                    height.SetValue(1);
                } catch (const GenICam::AccessException&) {
                    // locked at that moment: expected now and then
                } catch (...) {
                    ++unexpected;
                }
                m.map._InvalidateNodes();
            }
        });
    }
    threads[0].join();
    threads[1].join();
    stop = true;
    for (size_t i = 2; i < threads.size(); ++i) {
        threads[i].join();
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(width.GetValue(), 1999);
    EXPECT_EQ(m.port.GetBE(0), 1999u);
}
