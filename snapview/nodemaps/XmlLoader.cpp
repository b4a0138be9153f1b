/*
 * Turns the URL that a handle reports into description text. LoadXml queries the vendor, then the
 * URL, lower-cases it and splits it at the first colon. The scheme selects ReadLocal, which reads
 * through the same handle, or ReadInstalled, which searches a folder on disk. Both give raw bytes,
 * which are unzipped if the URL mentions a zip archive. When a Portix call fails,
 * options.beforeFlatError runs before the exception is thrown; other failures throw directly.
 */
#include "snapview/nodemaps/XmlLoader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "snapview/app/Status.h"
#include "snapview/mainwnd/DeviceSearch.h"
#include "tools/portix/DescriptionFile.h"

namespace snapview {

namespace {

constexpr uint32_t kUrlSize = 2048;
constexpr uint32_t kInfoSize = 256;

std::string Lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative char values, which
    // bytes above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// 1 to 8 hexadecimal digits and nothing else.
bool ParseHex(const std::string& text, uint32_t& value) {
    // Eight digits fill exactly 32 bits, so the shift below cannot lose any.
    if (text.empty() || text.size() > 8) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else {
            return false;  // the URL is lower-cased: no upper-case digits remain
        }
        // Each digit moves the earlier ones up four bits: "1f" gives 1, then 0x1F. After a refusal
        // value may hold a partial number, so callers must check the result.
        value = value << 4 | digit;
    }
    return true;
}

std::vector<uint8_t> ReadLocal(IPortixApi& api, void* handle, const std::string& rest,
                               const XML_LOADER_OPTIONS& options) {
    // For "cam.xml;1000;200" the separators are at 7 and 12, giving address 0x1000 and length
    // 0x200, which is 512 bytes. The name part is not used here.
    const size_t first = rest.find(';');
    const size_t second = first == std::string::npos ? first : rest.find(';', first + 1);
    uint32_t address = 0;
    uint32_t length = 0;
    // A missing separator is tested first, since the substr positions depend on both. A third
    // semicolon would land in the length text and fail ParseHex. The sum is made in 64 bits so it
    // cannot wrap; a range may end exactly at the 4 GiB limit.
    if (second == std::string::npos ||
        !ParseHex(rest.substr(first + 1, second - first - 1), address) ||
        !ParseHex(rest.substr(second + 1), length) || length == 0 ||
        uint64_t{address} + length > 0x100000000ull) {
        throw CSnapviewError("Failed to read XML");
    }
    // The length comes from the URL, so it is capped before the buffer is allocated.
    if (length > kMaxXmlBytes) {
        throw CSnapviewError("Out of memory");
    }
    std::vector<uint8_t> bytes(length);
    uint32_t size = length;
    const GC_ERROR status = api.GCReadData(handle, address, bytes.data(), &size);
    if (status != GC_ERR_SUCCESS) {
        if (options.beforeFlatError) {
            options.beforeFlatError();
        }
        throw CSnapviewError(FlatError("Failed to read XML", status));
    }
    return bytes;
}

// The entry of folder whose name equals name when both are lower-cased; empty when none.
std::string FindCaseless(const std::string& folder, const std::string& name) {
    std::error_code error;
    std::vector<std::string> matches;
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception, and the result is then empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string entryName = entry.path().filename().string();
        if (Lower(entryName) == name && entry.is_regular_file(error)) {
            matches.push_back(entryName);
        }
    }
    // Several entries can match on a case-sensitive file system. Sorting makes the choice
    // independent of directory order: without an exact match, "CAM.xml" wins over "Cam.xml".
    if (matches.empty()) {
        return std::string();
    }
    // The exact lower-case name first, then the others in a fixed order.
    std::sort(matches.begin(), matches.end());
    const auto exact = std::find(matches.begin(), matches.end(), name);
    return folder + "/" + (exact != matches.end() ? *exact : matches.front());
}

std::vector<uint8_t> ReadInstalled(const std::string& name, EXmlKind kind,
                                   const XML_LOADER_OPTIONS& options) {
    const char* variable = std::getenv("GENICAM_ROOT");
    const std::string root =
        variable != nullptr && *variable != '\0' ? variable : options.fallbackRoot;
    // XmlFolder looks at the last character of root, so an empty root must be refused before it is
    // called.
    if (root.empty() || !IsBareFileName(name)) {
        throw CSnapviewError("XML not found");
    }
    const std::string path = FindCaseless(XmlFolder(root, kind), name);
    std::ifstream file(path, std::ios::binary);
    if (path.empty() || !file) {
        throw CSnapviewError("XML not found");
    }
    // The size is found by seeking to the end; tellg gives -1 on failure, which the test below
    // catches before the value is cast to unsigned.
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0);
    if (size < 0) {
        throw CSnapviewError("Error reading XML");
    }
    if (static_cast<uint64_t>(size) > kMaxXmlBytes) {
        throw CSnapviewError("Out of memory");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size == 0 || !file.read(reinterpret_cast<char*>(bytes.data()), size) ||
        file.gcount() != size) {
        throw CSnapviewError("Error reading XML");
    }
    return bytes;
}

}  // namespace

bool IsBareFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string XmlFolder(const std::string& root, EXmlKind kind) {
    std::string folder = root;
    if (folder.back() != '/') {
        folder += '/';
    }
    return folder + (kind == EXmlKind::Device ? "xml/Cameras/Vorn" : "xml/TransportLayers/Vorn");
}

std::string LoadXml(IPortixApi& api, void* handle, EXmlKind kind,
                    const XML_LOADER_OPTIONS& options) {
    // This lambda always throws, so the code after a call to it runs only when the Portix call
    // succeeded.
    auto flatError = [&](const char* what, GC_ERROR status) {
        if (options.beforeFlatError) {
            options.beforeFlatError();
        }
        throw CSnapviewError(FlatError(what, status));
    };
    char vendor[kInfoSize] = {};
    uint32_t size = sizeof(vendor);
    if (kind == EXmlKind::Device) {
        if (const GC_ERROR status =
                api.DevGetInfo(handle, DEVICE_INFO_VENDOR, nullptr, vendor, &size)) {
            flatError("Failed to get device manufacturer", status);
        }
    } else if (const GC_ERROR status =
                   api.GCInfo(nullptr, TL_INFO_VENDOR, nullptr, vendor, &size)) {
        flatError("Failed to get grabber manufacturer", status);
    }

    std::vector<char> urlBuffer(kUrlSize, '\0');
    size = kUrlSize;
    if (const GC_ERROR status = api.GCGetURL(handle, urlBuffer.data(), &size, 1)) {
        flatError("Failed to get URL", status);
    }
    const std::string url = Lower(BoundedText(urlBuffer.data(), urlBuffer.size()));
    const size_t colon = url.find(':');
    // Without a colon the whole URL is taken as the scheme and rest stays empty, which both
    // readers refuse.
    const std::string scheme = colon == std::string::npos ? url : url.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : url.substr(colon + 1);

    std::vector<uint8_t> bytes;
    if (scheme == "file") {
        bytes = ReadInstalled(rest, kind, options);
    } else if (scheme == "local") {
        bytes = ReadLocal(api, handle, rest, options);
    } else {
        throw CSnapviewError("Invalid XML URL prefix: " + scheme);
    }

    // The URL is already lower-cased, so an archive named ".ZIP" is recognised too.
    if (url.find(".zip") != std::string::npos) {
        std::string content;
        std::string why;
        if (!portixcli::UnzipFirstEntry(bytes.data(), bytes.size(), content, why)) {
            throw CSnapviewError("Invalid zipped XML");
        }
        return BoundedText(content.data(), content.size());
    }
    return BoundedText(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace snapview
