// The colour turns in SSSE3 (checked at run time): 3-byte pixels turned a quarter by 4 x 4
// tiles transposed in registers and written in the turned picture's row order, and rows
// reversed five pixels per byte shuffle. They give the same bytes as the plain loops of
// Rotation.cpp, never read or write outside the pictures, and leave no target pixel
// unwritten. Pure functions, any thread.
#pragma once

#include <cstdint>

namespace snapview::kernels {

// Whether this machine runs the vector turns (SSSE3 on x86-64).
bool HasVectorTurns();

// Pictures narrower or lower than this are turned by the plain loops.
constexpr uint32_t kVectorQuarterMinSide = 8;

// w x h 3-byte pixels turned a quarter into dst (h x w pixels): clockwise, source (row, col)
// lands in turned row col, column h - 1 - row; counter-clockwise in turned row w - 1 - col,
// column row. Needs HasVectorTurns() and w, h >= kVectorQuarterMinSide.
void TurnColourQuarterVector(const uint8_t* src, uint32_t w, uint32_t h, bool clockwise,
                             uint8_t* dst);

// w x h 3-byte pixels turned by 180 degrees into dst. Needs HasVectorTurns().
void TurnColourHalfVector(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst);

}  // namespace snapview::kernels
