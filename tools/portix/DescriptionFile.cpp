/*
 * Turns a camera's description URL into the XML text it points to. FetchDescription splits the
 * URL, then collects the bytes either block by block through the caller's read function or from a
 * file below GENICAM_ROOT. Zipped bytes are unpacked in memory by minizip, whose I/O callbacks
 * share one MEMORY_STREAM; plain bytes are cut at the first NUL. Sizes are held to
 * kMaxDescriptionBytes before a buffer is allocated for them. Failures come back as false or an
 * empty path, with the reason in error.
 */
#include "tools/portix/DescriptionFile.h"

#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "tools/portix/TextFormat.h"

namespace portixcli {

namespace {

// A zip archive in memory, read through minizip's I/O hooks.
struct MEMORY_STREAM {
    // Borrowed from the caller of UnzipFirstEntry, so it must stay valid until the archive is
    // closed. The position never passes size: reads and seeks both stop there, and the subtraction
    // in ReadStream relies on it.
    const uint8_t* data;
    uint64_t size;
    uint64_t position;
};

// Accepts read access only. The stream handle is the opaque pointer itself, so nothing is
// allocated and CloseStream has nothing to free.
voidpf ZCALLBACK OpenStream(voidpf opaque, const void* /*name*/, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
        return nullptr;
    }
    static_cast<MEMORY_STREAM*>(opaque)->position = 0;
    return opaque;
}

// Returns a short count at the end instead of failing: asked for 100 bytes with 30 left, it copies
// 30.
uLong ZCALLBACK ReadStream(voidpf /*opaque*/, voidpf stream, void* buffer, uLong size) {
    auto* memory = static_cast<MEMORY_STREAM*>(stream);
    const uint64_t available = memory->size - memory->position;
    const uLong count = static_cast<uLong>(std::min<uint64_t>(size, available));
    std::memcpy(buffer, memory->data + memory->position, count);
    memory->position += count;
    return count;
}

uLong ZCALLBACK WriteStream(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK TellStream(voidpf /*opaque*/, voidpf stream) {
    return static_cast<MEMORY_STREAM*>(stream)->position;
}

// Offsets are unsigned, so seeks from the current position or the end can only go forward.
long ZCALLBACK SeekStream(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
    auto* memory = static_cast<MEMORY_STREAM*>(stream);
    uint64_t base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            base = 0;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            base = memory->position;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            base = memory->size;
            break;
        default:
            return -1;
    }
    // Compares by subtraction so that base + offset cannot wrap. With size 100, seeking 0 from the
    // end gives position 100, which is allowed; 1 from the end is refused.
    if (offset > memory->size || base > memory->size - offset) {
        return -1;
    }
    memory->position = base + offset;
    return 0;
}

int ZCALLBACK CloseStream(voidpf, voidpf) {
    return 0;
}

int ZCALLBACK StreamError(voidpf, voidpf) {
    return 0;
}

// Takes one to eight digits without a prefix and adds "0x" for the parser: "1F4" gives 500. Nine
// digits are refused even with leading zeros.
bool ParseHex32(const std::string& text, uint32_t& value) {
    uint64_t parsed = 0;
    if (text.empty() || text.size() > 8 || !ParseUnsigned("0x" + text, 0xFFFFFFFFu, parsed)) {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

}  // namespace

// Scheme and ".zip" are matched without regard to case, while the file name keeps its own. The
// colon is found in the lowered copy but used to cut the original, so ToLower must keep the
// length.
bool ParseDescriptionUrl(const std::string& url, DESCRIPTION_URL& out, std::string& error) {
    out = DESCRIPTION_URL{};
    const std::string lower = ToLower(url);
    const size_t colon = lower.find(':');
    out.scheme = colon == std::string::npos ? lower : lower.substr(0, colon);
    out.zipped = lower.find(".zip") != std::string::npos;
    const std::string rest = colon == std::string::npos ? std::string() : url.substr(colon + 1);
    if (out.scheme == "file") {
        out.fileName = rest;
        if (rest.empty()) {
            error = "the description file URL '" + url + "' names no file";
            return false;
        }
        return true;
    }
    if (out.scheme != "local") {
        error = "the description file URL '" + url + "' has the scheme '" + out.scheme +
                "'; only Local: and File: are supported";
        return false;
    }
    const size_t first = rest.find(';');
    // The first test avoids a search from npos + 1, which would wrap to 0. For
    // "Local:cam.zip;8000;1F4" the separators in rest are at 7 and 12, giving address 0x8000 and
    // length 500.
    const size_t second = first == std::string::npos ? first : rest.find(';', first + 1);
    if (second == std::string::npos ||
        !ParseHex32(rest.substr(first + 1, second - first - 1), out.address) ||
        !ParseHex32(rest.substr(second + 1), out.length)) {
        error = "the description file URL '" + url +
                "' is not of the form Local:name;address;length (hexadecimal)";
        return false;
    }
    out.fileName = rest.substr(0, first);
    // The sum is made in 64 bits so it cannot wrap. Address 0xFFFFFF00 with length 0x100 ends
    // exactly at the 4 GiB limit and passes; length 0x101 does not.
    if (out.length == 0 || out.length > kMaxDescriptionBytes ||
        uint64_t{out.address} + out.length > 0x100000000ull) {
        error = "the description file URL '" + url + "' gives an unusable length or range";
        return false;
    }
    return true;
}

// An empty result means failure. The name is lowered but the root is not, so on a case-sensitive
// file system the installed file must have a lower-case name.
std::string InstalledDescriptionPath(const DESCRIPTION_URL& url, std::string& error) {
    const char* root = std::getenv("GENICAM_ROOT");
    if (root == nullptr || *root == '\0') {
        error = "the camera's description file '" + url.fileName +
                "' is installed on the host, and GENICAM_ROOT is not set";
        return std::string();
    }
    std::string path = root;
    if (path.back() != '/') {
        path += '/';
    }
    // The name comes from the camera: keep it to one file inside the folder.
    const std::string name = ToLower(url.fileName);
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
        error = "the description file name '" + url.fileName + "' is not a plain file name";
        return std::string();
    }
    return path + "xml/Cameras/Vorn/" + name;
}

// Reads only the archive's first entry and ignores others. On failure content is empty.
bool UnzipFirstEntry(const uint8_t* data, size_t size, std::string& content, std::string& error) {
    MEMORY_STREAM memory{data, size, 0};
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenStream;
    functions.zread_file = ReadStream;
    functions.zwrite_file = WriteStream;
    functions.ztell64_file = TellStream;
    functions.zseek64_file = SeekStream;
    functions.zclose_file = CloseStream;
    functions.zerror_file = StreamError;
    functions.opaque = &memory;
    // Set in advance for every early exit and replaced where a more exact reason is known. It also
    // remains after success, so callers must go by the return value.
    error = "the zipped description file is not a usable zip archive";
    if (data == nullptr) {
        return false;
    }
    // The name is only handed to OpenStream, which ignores it.
    unzFile archive = unzOpen2_64("memory", &functions);
    if (archive == nullptr) {
        return false;
    }
    bool ok = false;
    unz_file_info64 info{};
    if (unzGoToFirstFile(archive) == UNZ_OK &&
        unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK) {
        // The announced size is checked before it decides the allocation.
        if (info.uncompressed_size > kMaxDescriptionBytes) {
            error = "the zipped description file unpacks to more than " +
                    std::to_string(kMaxDescriptionBytes >> 20) + " MiB";
        } else if (unzOpenCurrentFile(archive) == UNZ_OK) {
            // One byte more than announced, to notice an entry that holds more.
            content.assign(static_cast<size_t>(info.uncompressed_size) + 1, '\0');
            const int read =
                unzReadCurrentFile(archive, content.data(), static_cast<unsigned>(content.size()));
            // minizip reports a checksum mismatch only on closing a fully read entry, so this
            // result is part of the success test.
            const int closed = unzCloseCurrentFile(archive);
            // The count must match exactly: an entry announcing 10 bytes but delivering 7 is
            // refused.
            if (read >= 0 && static_cast<uint64_t>(read) == info.uncompressed_size &&
                closed == UNZ_OK) {
                content.resize(static_cast<size_t>(read));
                ok = true;
            } else if (closed == UNZ_CRCERROR) {
                error = "the zipped description file fails its checksum";
            }
        }
    }
    unzClose(archive);
    if (!ok) {
        content.clear();
    }
    return ok;
}

// Allows one extra millisecond per full KiB: 524288 bytes add 512 ms to the base.
uint32_t DownloadDeadlineMs(uint32_t length) {
    return kDownloadBaseMs + length / 1024;
}

// A deadline of 0 means one derived from the length; it applies to camera memory only. The read
// function must fill error when it fails, since its text is passed on as it is.
bool FetchDescription(const std::string& url, const MemoryReader& read, std::string& xml,
                      std::string& error, uint32_t deadlineMs) {
    DESCRIPTION_URL where;
    if (!ParseDescriptionUrl(url, where, error)) {
        return false;
    }
    std::vector<uint8_t> bytes;
    if (where.scheme == "local") {
        bytes.resize(where.length);
        const auto started = std::chrono::steady_clock::now();
        const auto deadline =
            started + std::chrono::milliseconds(deadlineMs != 0 ? deadlineMs
                                                                : DownloadDeadlineMs(where.length));
        for (uint32_t done = 0; done < where.length;) {
            // The last block is cut to what remains. The URL check has already ensured that
            // address + done stays within 32 bits.
            const uint32_t block = std::min(kDownloadBlockBytes, where.length - done);
            if (!read(where.address + done, bytes.data() + done, block, error)) {
                return false;
            }
            done += block;
            // Checked between blocks, so a read in progress is not interrupted, and a download
            // whose last block arrives late still counts.
            if (done < where.length && std::chrono::steady_clock::now() > deadline) {
                const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started);
                error =
                    "the camera is too slow with its description file: " + std::to_string(done) +
                    " of " + std::to_string(where.length) + " bytes in " +
                    std::to_string(spent.count()) + " ms";
                return false;
            }
        }
    } else {
        const std::string path = InstalledDescriptionPath(where, error);
        if (path.empty()) {
            return false;
        }
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            error = "cannot open the description file " + path + ": " + std::strerror(errno);
            return false;
        }
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        // A failed seek makes tellg return -1, which is caught here with the empty file.
        if (size <= 0 || static_cast<uint64_t>(size) > kMaxDescriptionBytes) {
            error = "the description file " + path + " is empty or too large";
            return false;
        }
        file.seekg(0);
        bytes.resize(static_cast<size_t>(size));
        if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
            error = "cannot read the description file " + path;
            return false;
        }
    }
    // Must come before the NUL cut, because an archive contains zero bytes of its own.
    if (where.zipped) {
        return UnzipFirstEntry(bytes.data(), bytes.size(), xml, error);
    }
    // Camera memory may pad the text with NULs after its end.
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    // Without a NUL, end is the end of the buffer and all bytes are kept.
    xml.assign(bytes.begin(), end);
    return true;
}

}  // namespace portixcli
