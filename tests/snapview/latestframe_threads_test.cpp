// The newest-picture slot between the acquisition thread and the UI thread: the consumer
// sees pictures in order, always ends with the newest, and is woken at most once per take.
#include <gtest/gtest.h>

#include <thread>

#include "snapview/display/LatestFrame.h"

namespace snapview {
namespace {

TEST(LatestFrame, ConsumerSeesAnIncreasingSequenceEndingWithTheNewest) {
    CLatestFrame slot;
    constexpr uint32_t kPictures = 20000;
    std::atomic<uint32_t> wakes{0};
    std::thread producer([&] {
        for (uint32_t i = 1; i <= kPictures; ++i) {
            auto picture = std::make_shared<DISPLAY_FRAME>();
            picture->width = i;  // the picture's number
            if (slot.Publish(std::move(picture))) {
                wakes.fetch_add(1);
            }
        }
    });
    uint32_t last = 0;
    uint32_t takes = 0;
    while (last != kPictures) {
        if (std::shared_ptr<const DISPLAY_FRAME> picture = slot.Take()) {
            ASSERT_GT(picture->width, last);
            last = picture->width;
        }
        ++takes;
    }
    producer.join();
    EXPECT_EQ(slot.Take(), nullptr);
    EXPECT_LE(wakes.load(), takes + 1);
    EXPECT_GE(wakes.load(), 1u);
}

TEST(LatestFrame, WakesOnceUntilTaken) {
    CLatestFrame slot;
    EXPECT_TRUE(slot.Publish(std::make_shared<DISPLAY_FRAME>()));
    EXPECT_FALSE(slot.Publish(std::make_shared<DISPLAY_FRAME>()));
    EXPECT_NE(slot.Take(), nullptr);
    EXPECT_EQ(slot.Take(), nullptr);
    EXPECT_TRUE(slot.Publish(std::make_shared<DISPLAY_FRAME>()));
}

}  // namespace
}  // namespace snapview
