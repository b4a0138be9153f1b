// The engine's edges use the platform's owned file descriptor.
#pragma once

#include "platform/FileDescriptor.h"

namespace svpathd {

using platform::CFileDescriptor;

}  // namespace svpathd
