/*
 * Advances a snapshot series by one frame, asking for free space before each file. The space query
 * and the file writer are passed in, so the step itself touches only the state.
 */
#include "snapview/saving/MultiSnapshot.h"

#include <sys/statvfs.h>

#include "snapview/saving/ImageSave.h"

namespace snapview {

FreeSpaceQuery VolumeFreeSpace() {
    return [](const std::string& fileName) -> std::optional<uint64_t> {
        // The folder is queried because the file need not exist yet: "a.bmp" asks about ".",
        // "/a.bmp" about "/".
        const size_t slash = fileName.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : fileName.substr(0, slash);
        struct statvfs volume {};
        if (statvfs(folder.c_str(), &volume) != 0) {
            return std::nullopt;
        }
        return uint64_t{volume.f_bavail} * volume.f_frsize;
    };
}

ESnapshotStep MultiSnapshotStep(MULTI_SNAPSHOT_STATE& state, const FreeSpaceQuery& freeSpace,
                                const FrameSaver& save, std::string& error) {
    const std::optional<uint64_t> space = freeSpace(state.fileName);
    const bool spaceLeft = space.has_value() && *space > kMultiSnapshotMinFreeBytes;
    ++state.counter;
    // With frames at 300, the step after file 300 raises counter to 301, puts it back to 300 and
    // ends the series. Short space is reported first, even when all files are written.
    if (!spaceLeft || state.counter > state.frames) {
        state.active = false;
        --state.counter;
        return spaceLeft ? ESnapshotStep::Finished : ESnapshotStep::DiskFull;
    }
    if (!save(NumberedPath(state.fileName, uint32_t(state.counter)), error)) {
        state.active = false;
        --state.counter;
        return ESnapshotStep::WriteFailed;
    }
    return ESnapshotStep::Saved;
}

}  // namespace snapview
