#include "tools/vcam/DescriptionFile.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <limits>

namespace vcam {

// Defined in the source generated from VirtualCamera.xml.
extern const unsigned char kVirtualCameraXml[];
extern const size_t kVirtualCameraXmlSize;

namespace {

constexpr char kXmlName[] = "VirtualCamera.xml";
constexpr char kZipName[] = "VirtualCamera.zip";

// Zip records are little-endian.
struct LE16 {
    uint8_t bytes[2];
    void Set(uint16_t v) {
        bytes[0] = static_cast<uint8_t>(v);
        bytes[1] = static_cast<uint8_t>(v >> 8);
    }
};
struct LE32 {
    uint8_t bytes[4];
    void Set(uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
};

// The fields the local header and the central directory entry share, in the same order.
struct ZIP_ENTRY_FIELDS {
    LE16 versionNeeded;
    LE16 flags;
    LE16 method;
    LE16 modTime;
    LE16 modDate;
    LE32 crc32;
    LE32 compressedSize;
    LE32 uncompressedSize;
    LE16 nameLength;
    LE16 extraLength;
};
static_assert(sizeof(ZIP_ENTRY_FIELDS) == 26);

struct ZIP_LOCAL_HEADER {
    LE32 signature;  // 0x04034B50
    ZIP_ENTRY_FIELDS entry;
};
static_assert(sizeof(ZIP_LOCAL_HEADER) == 30);
static_assert(offsetof(ZIP_LOCAL_HEADER, entry) + offsetof(ZIP_ENTRY_FIELDS, crc32) == 14);

struct ZIP_CENTRAL_HEADER {
    LE32 signature;  // 0x02014B50
    LE16 versionMadeBy;
    ZIP_ENTRY_FIELDS entry;
    LE16 commentLength;
    LE16 diskStart;
    LE16 internalAttributes;
    LE32 externalAttributes;
    LE32 localHeaderOffset;
};
static_assert(sizeof(ZIP_CENTRAL_HEADER) == 46);
static_assert(offsetof(ZIP_CENTRAL_HEADER, entry) + offsetof(ZIP_ENTRY_FIELDS, crc32) == 16);
static_assert(offsetof(ZIP_CENTRAL_HEADER, localHeaderOffset) == 42);

struct ZIP_END_RECORD {
    LE32 signature;  // 0x06054B50
    LE16 disk;
    LE16 centralDirectoryDisk;
    LE16 entriesOnDisk;
    LE16 entries;
    LE32 centralDirectorySize;
    LE32 centralDirectoryOffset;
    LE16 commentLength;
};
static_assert(sizeof(ZIP_END_RECORD) == 22);
static_assert(offsetof(ZIP_END_RECORD, centralDirectoryOffset) == 16);

constexpr uint16_t kVersionDeflate = 20;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, the format's epoch

template <class T>
void Append(std::vector<uint8_t>& out, const T& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

bool Deflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    z_stream stream{};
    // Negative window bits: a raw deflate stream, as zip entries carry it.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return false;
    }
    out.resize(deflateBound(&stream, static_cast<uLong>(size)));
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

std::string Hex(size_t value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%zX", value);
    return text;
}

}  // namespace

std::string_view BuiltInDescription() {
    return std::string_view(reinterpret_cast<const char*>(kVirtualCameraXml),
                            kVirtualCameraXmlSize);
}

std::vector<uint8_t> BuildZipArchive(std::string_view entryName, const uint8_t* data, size_t size) {
    if (size > std::numeric_limits<uInt>::max() || entryName.size() > 0xFFFF ||
        (data == nullptr && size != 0)) {
        return {};
    }
    std::vector<uint8_t> compressed;
    if (!Deflate(data, size, compressed)) {
        return {};
    }
    const uint32_t crc =
        static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), data, static_cast<uInt>(size)));

    ZIP_ENTRY_FIELDS entry{};
    entry.versionNeeded.Set(kVersionDeflate);
    entry.method.Set(kMethodDeflate);
    entry.modDate.Set(kDate1980);
    entry.crc32.Set(crc);
    entry.compressedSize.Set(static_cast<uint32_t>(compressed.size()));
    entry.uncompressedSize.Set(static_cast<uint32_t>(size));
    entry.nameLength.Set(static_cast<uint16_t>(entryName.size()));

    ZIP_LOCAL_HEADER local{};
    local.signature.Set(0x04034B50);
    local.entry = entry;

    ZIP_CENTRAL_HEADER central{};
    central.signature.Set(0x02014B50);
    central.versionMadeBy.Set(kVersionDeflate);
    central.entry = entry;
    central.localHeaderOffset.Set(0);

    std::vector<uint8_t> archive;
    Append(archive, local);
    archive.insert(archive.end(), entryName.begin(), entryName.end());
    archive.insert(archive.end(), compressed.begin(), compressed.end());
    const size_t centralOffset = archive.size();
    Append(archive, central);
    archive.insert(archive.end(), entryName.begin(), entryName.end());
    const size_t centralSize = archive.size() - centralOffset;

    ZIP_END_RECORD end{};
    end.signature.Set(0x06054B50);
    end.entriesOnDisk.Set(1);
    end.entries.Set(1);
    end.centralDirectorySize.Set(static_cast<uint32_t>(centralSize));
    end.centralDirectoryOffset.Set(static_cast<uint32_t>(centralOffset));
    Append(archive, end);
    return archive;
}

DESCRIPTION_FILE BuildDescriptionFile(std::string_view xml, bool zipped, uint32_t address) {
    DESCRIPTION_FILE file;
    const auto* bytes = reinterpret_cast<const uint8_t*>(xml.data());
    if (zipped) {
        file.bytes = BuildZipArchive(kXmlName, bytes, xml.size());
    } else {
        file.bytes.assign(bytes, bytes + xml.size());
    }
    file.url = std::string("Local:") + (zipped ? kZipName : kXmlName) + ";" + Hex(address) + ";" +
               Hex(file.bytes.size());
    return file;
}

}  // namespace vcam
