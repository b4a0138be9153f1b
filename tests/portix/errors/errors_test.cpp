#include "portix/errors/Errors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ErrorsTest, HoldsTheFifteenStatusTexts) {
    Errors errors;
    EXPECT_EQ(errors.GetCount(), 15);
    EXPECT_STREQ(errors.GetErrorMsg(0x0380), "GEV_STATUS_INVALID_ADDRESS \n\n Error code : 0x8003");
    EXPECT_STREQ(errors.GetErrorMsg(static_cast<short>(0xFF8F)),
                 "GEV_STATUS_ERROR \n\n Error code : 0x8FFF");
    EXPECT_EQ(errors.GetErrorMsg(0x0100), nullptr);
    EXPECT_EQ(errors.GetErrorCode(0), 0x0180);
    EXPECT_EQ(errors.GetErrorCode(14), -113);
}

TEST(ErrorsTest, InsertReplacesKnownCodesAndRefusesNewOnesWhenFull) {
    Errors errors;
    EXPECT_FALSE(errors.InsertErrorCode(0x0100, "new"));
    EXPECT_TRUE(errors.InsertErrorCode(0x0380, "replaced"));
    EXPECT_STREQ(errors.GetErrorMsg(0x0380), "replaced");
}

TEST(ErrorsTest, DeleteKeepsTheSlotOccupiedWithCodeZero) {
    Errors errors;
    EXPECT_TRUE(errors.DeleteErrorCode(0x0480));
    EXPECT_FALSE(errors.DeleteErrorCode(0x0480));
    EXPECT_EQ(errors.GetCount(), 15);
    EXPECT_EQ(errors.GetErrorCode(3), 0);
    EXPECT_EQ(errors.GetErrorMsg(0x0480), nullptr);
    // The freed slot is still "in use": a new code does not fit.
    EXPECT_FALSE(errors.InsertErrorCode(0x0100, "new"));
}

TEST(ErrorsTest, TextsAreCutTo255Characters) {
    Errors errors;
    const std::string longText(400, 't');
    EXPECT_TRUE(errors.SetErrorMsg(2, longText.c_str()));
    EXPECT_EQ(std::string(errors.GetErrorMsg(0x0380)), longText.substr(0, 255));
}

TEST(ErrorsTest, CopiesOwnTheirTexts) {
    Errors original;
    {
        Errors copy(original);
        copy.SetErrorMsg(2, "changed in copy");
        Errors assigned;
        assigned = copy;
        copy.DeleteErrorCode(0x0380);
        EXPECT_STREQ(assigned.GetErrorMsg(0x0380), "changed in copy");
    }
    // The copies are gone; the original's texts are its own and unchanged.
    EXPECT_STREQ(original.GetErrorMsg(0x0380),
                 "GEV_STATUS_INVALID_ADDRESS \n\n Error code : 0x8003");
}

TEST(ErrorsTest, SlotIndexesAreChecked) {
    Errors errors;
    for (int index : {-1, 15, 1000}) {
        EXPECT_FALSE(errors.SetErrorCode(index, 1)) << index;
        EXPECT_FALSE(errors.SetErrorMsg(index, "x")) << index;
        EXPECT_EQ(errors.GetErrorCode(index), -3) << index;
    }
}

}  // namespace
