// The camera's GenICam description file: the built-in XML (embedded at build time from
// VirtualCamera.xml), the minimal zip container it can be served in, and the "Local:" URL
// that tells the host where in camera memory to find it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vcam {

std::string_view BuiltInDescription();

// A zip archive holding one deflated entry. Deterministic: fixed time stamp, no extras.
// Empty on a compression failure or when the entry is too large for the format.
std::vector<uint8_t> BuildZipArchive(std::string_view entryName, const uint8_t* data, size_t size);

struct DESCRIPTION_FILE {
    std::vector<uint8_t> bytes;  // what camera memory holds at the address
    std::string url;             // "Local:<name>;<address hex>;<length hex>"
};

// The description file as served at address, zipped or plain.
DESCRIPTION_FILE BuildDescriptionFile(std::string_view xml, bool zipped, uint32_t address);

}  // namespace vcam
