// The last step of a get-image function (SVPATHGetImage, LDAPIGetImage): the caller's
// outputs receive the buffer's address and the engine's image result, each only where the
// caller gave a place for it (a null output is skipped).
#pragma once

#include <cstdint>

#include "svpath/SvpathControl.h"

namespace svpath {

// Returns 1, the access libraries' success.
inline int DeliverImage(const SVPATH_IMAGE_RESULT& image, void* address, void** userAddress,
                        uint32_t* status, SVPATH_BLOCK_INFO* info) {
    if (userAddress != nullptr) {
        *userAddress = address;
    }
    if (status != nullptr) {
        *status = image.status.Get();
    }
    if (info != nullptr) {
        *info = image.info;
    }
    return 1;
}

}  // namespace svpath
