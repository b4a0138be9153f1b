/*
 * Turns a copied camera frame into a file on disk. SaveFrameFile is the way in: TIFF names go to
 * the sample writer, while other names first get a complete bitmap at that path, which Qt may then
 * replace with its own encoding. The bitmap route reads frame.picture and the TIFF route
 * frame.samples, so the two can differ in bit depth. The functions share no state.
 */
#include "snapview/saving/ImageSave.h"

#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "snapview/display/PictureImage.h"
#include "tools/portix/ImageFiles.h"

namespace snapview {

namespace {

void Put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = uint8_t(value);
    out[at + 1] = uint8_t(value >> 8);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    Put16(out, at, value & 0xFFFF);
    Put16(out, at + 2, value >> 16);
}

// Bitmap rows must be a multiple of 4 bytes long: 5 pixels at 24 bits are 15 bytes, and 15 + 3
// with the low two bits cleared gives 16.
size_t PaddedRow(const DISPLAY_FRAME& picture) {
    return (picture.RowBytes() + 3) & ~size_t{3};
}

// The file name part of a path.
size_t NameStart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string NumberedPath(const std::string& path, uint32_t number) {
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "-%05u", number);
    const size_t dot = path.find_last_of('.');
    // A dot before the name belongs to a folder: in "run.1/a" the dot is at 3 and the name starts
    // at 6, so the number goes at the end.
    if (dot == std::string::npos || dot < NameStart(path)) {
        return path + suffix;
    }
    return path.substr(0, dot) + suffix + path.substr(dot);
}

std::string ExtensionOf(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < NameStart(path)) {
        return {};
    }
    std::string extension = path.substr(dot + 1);
    // toupper is undefined for negative char values, which UTF-8 names can produce, hence the
    // unsigned char parameter.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return extension;
}

std::vector<uint8_t> BuildBmp(const DISPLAY_FRAME& picture) {
    const uint32_t colours = picture.bitCount == 8 ? 256 : 0;
    // With 8 bits this is 40 + 4 * 256 = 1064, so the pixels start at byte 1078; without a palette
    // they start at byte 54.
    const size_t description = 40 + 4 * size_t{colours};
    const size_t rowBytes = PaddedRow(picture);
    const size_t pixelBytes = rowBytes * picture.height;
    std::vector<uint8_t> file(14 + description + pixelBytes, 0);
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 2, uint32_t(file.size()));
    Put32(file, 10, uint32_t(14 + description));
    Put32(file, 14, 40);
    Put32(file, 18, picture.width);
    // The negative height is stored in two's complement: 480 rows become 0xFFFFFE20.
    Put32(file, 22, uint32_t(-int32_t(picture.height)));
    Put16(file, 26, 1);
    Put16(file, 28, picture.bitCount);
    Put32(file, 30, 0);  // no compression
    Put32(file, 34, uint32_t(pixelBytes));
    Put32(file, 46, colours);
    for (uint32_t i = 0; i < colours; ++i) {
        // Blue, green and red get the same level; the fourth byte of each entry stays 0 from the
        // vector's fill.
        std::memset(&file[54 + 4 * i], int(i), 3);
    }
    uint8_t* rows = file.data() + 14 + description;
    for (uint32_t row = 0; row < picture.height; ++row) {
        std::memcpy(rows + row * rowBytes, picture.pixels.data() + row * picture.RowBytes(),
                    picture.RowBytes());
    }
    return file;
}

bool WriteBmp(const std::string& path, const DISPLAY_FRAME& picture, std::string& error) {
    const std::vector<uint8_t> bytes = BuildBmp(picture);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "Cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int savedErrno = errno;
    // fclose flushes the buffered bytes, so a full disk may show only here. It can also change
    // errno, which is why the value from fwrite was kept first.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "Cannot write " + path + ": " + std::strerror(written ? errno : savedErrno);
        return false;
    }
    return true;
}

bool WriteSampleTiff(const std::string& path, const SAVE_FRAME& frame, std::string& error) {
    portixcli::IMAGE_PLANE plane;
    plane.width = frame.width;
    plane.height = frame.height;
    plane.channels = 1;
    const bool mono8 = frame.pixelFormat == pixel_format::kMono8;
    plane.bitsPerSample = mono8 ? 8 : 16;
    plane.significantBits = plane.bitsPerSample;
    // The product is taken in 64 bits because width times height can exceed 32 bits.
    plane.bytes.assign(uint64_t{frame.width} * frame.height * (mono8 ? 1 : 2), 0);
    std::memcpy(plane.bytes.data(), frame.samples.data(),
                std::min(plane.bytes.size(), frame.samples.size()));
    portixcli::TIFF_OPTIONS options;
    options.software = "KVS-Software";
    options.resolution = 72;
    options.oneStrip = true;
    return portixcli::WriteTiff(path, plane, error, options);
}

bool SaveFrameFile(const std::string& path, const SAVE_FRAME& frame, std::string& error) {
    const std::string extension = ExtensionOf(path);
    if (extension == "TIF" || extension == "TIFF") {
        return WriteSampleTiff(path, frame, error);
    }
    if (!WriteBmp(path, frame.picture, error)) {
        return false;
    }
    const QByteArray format = QByteArray::fromStdString(extension).toLower();
    // Qt lists its format names in lower case, so the upper-case extension is lowered before the
    // lookup.
    if (format.isEmpty() || format == "bmp" ||
        !QImageWriter::supportedImageFormats().contains(format)) {
        return true;
    }
    // The encoded file replaces the bitmap only once it is complete.
    QSaveFile file(QString::fromStdString(path));
    // The bitmap is already complete at this path, so a failure from here on still counts as a
    // saved frame.
    if (!file.open(QIODevice::WriteOnly)) {
        return true;
    }
    QImageWriter writer(&file, format);
    if (writer.write(PictureToQImage(frame.picture))) {
        file.commit();
    } else {
        file.cancelWriting();
    }
    return true;
}

}  // namespace snapview
