// The multi-snapshot series of a camera window: one numbered file per displayed frame,
// files 00001 to n, stopped early when the target volume runs short of space or a file
// cannot be written. The step runs on the acquisition thread; the state is the window's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace snapview {

// A series stops when the target volume has no more than this many free bytes.
constexpr uint64_t kMultiSnapshotMinFreeBytes = 100'000'000;

struct MULTI_SNAPSHOT_STATE {
    bool active = false;
    std::string fileName;
    int32_t frames = 300;
    int32_t counter = 0;
};

// Free bytes for an unprivileged user on the volume that holds the file (the volume of
// its folder); nothing when that cannot be found out.
using FreeSpaceQuery = std::function<std::optional<uint64_t>(const std::string& fileName)>;
FreeSpaceQuery VolumeFreeSpace();

// Writes the current frame to a path; false with a text when it cannot.
using FrameSaver = std::function<bool(const std::string& path, std::string& error)>;

enum class ESnapshotStep {
    Saved,        // file number `counter` written
    Finished,     // all frames written; the series ended with this frame unsaved
    DiskFull,     // the volume is short of space (or unknown); the series ended
    WriteFailed,  // the file could not be written; the series ended, error says why
};

// One displayed frame of an active series. Any end clears active and leaves counter at the
// number of files written.
ESnapshotStep MultiSnapshotStep(MULTI_SNAPSHOT_STATE& state, const FreeSpaceQuery& freeSpace,
                                const FrameSaver& save, std::string& error);

}  // namespace snapview
