// Where a camera keeps its GenICam description file, and how to unpack it. The camera's
// first URL register names it: "Local:<name>;<address hex>;<length hex>" for a file in
// camera memory, "File:<name>" for one installed on this machine under GENICAM_ROOT. A URL
// that contains ".zip" names a zip archive whose first entry is the file. The URL and the
// archive come from the camera, so every length is bounded before anything is allocated.
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "genicam/core/Limits.h"

namespace portixcli {

// Larger description files are refused: real ones are well under a megabyte, and the node map
// takes no larger document anyway.
inline constexpr uint64_t kMaxDescriptionBytes = GenApi::limits::kMaxDocumentBytes;
// The download from camera memory runs in blocks of this many bytes (four memory reads) and
// ends at an overall deadline: kDownloadBaseMs plus 1 ms per KiB (a floor of 1 MB/s, which
// every camera beats), so a camera that answers each read just inside the timeout costs
// seconds, not minutes.
inline constexpr uint32_t kDownloadBlockBytes = 4 * 528;
inline constexpr uint32_t kDownloadBaseMs = 5000;
uint32_t DownloadDeadlineMs(uint32_t length);

struct DESCRIPTION_URL {
    std::string scheme;    // lower case: "local" or "file"
    std::string fileName;  // as the URL gives it (case kept)
    uint32_t address = 0;  // local: where in camera memory
    uint32_t length = 0;   // local: how many bytes
    bool zipped = false;
};

// False with a message for an unusable URL (another scheme, bad numbers, a range past the
// 32-bit address space or longer than kMaxDescriptionBytes).
bool ParseDescriptionUrl(const std::string& url, DESCRIPTION_URL& out, std::string& error);

// The path of a "file:" description: $GENICAM_ROOT/xml/Cameras/Vorn/<name>, the name in
// lower case as the URL is read. Empty with a message when GENICAM_ROOT is not set.
std::string InstalledDescriptionPath(const DESCRIPTION_URL& url, std::string& error);

// Extracts the first entry of a zip archive held in memory (at most kMaxDescriptionBytes
// uncompressed; the checksum is verified).
bool UnzipFirstEntry(const uint8_t* data, size_t size, std::string& content, std::string& error);

// Reads length bytes of camera memory at address into buffer; false with a message.
using MemoryReader =
    std::function<bool(uint32_t address, uint8_t* buffer, uint32_t length, std::string& error)>;

// The description file's text for a URL: read from camera memory (in blocks, within
// deadlineMs; 0: DownloadDeadlineMs of the length) or from the installed file, unzipped when
// the URL says so.
bool FetchDescription(const std::string& url, const MemoryReader& read, std::string& xml,
                      std::string& error, uint32_t deadlineMs = 0);

}  // namespace portixcli
