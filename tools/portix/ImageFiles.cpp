#include "tools/portix/ImageFiles.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace portixcli {

namespace {

enum class ELayout {
    Gray8,     // one byte per pixel
    Gray16,    // two bytes per pixel, little-endian
    Packed10,  // two pixels in three bytes
    Packed12,
    Rgb8,
    Bgr8,
    Rgba8,
    Bgra8,
    Uyvy,  // YUV 4:2:2, U Y V Y
    Yuyv,  // YUV 4:2:2, Y U Y V
};

struct PIXEL_FORMAT_INFO {
    uint32_t code;
    const char* name;
    ELayout layout;
    uint32_t significantBits;
};

const PIXEL_FORMAT_INFO kFormats[] = {
    {0x01080001, "Mono8", ELayout::Gray8, 8},
    {0x01100003, "Mono10", ELayout::Gray16, 10},
    {0x010C0004, "Mono10Packed", ELayout::Packed10, 10},
    {0x01100005, "Mono12", ELayout::Gray16, 12},
    {0x010C0006, "Mono12Packed", ELayout::Packed12, 12},
    {0x01100025, "Mono14", ELayout::Gray16, 14},
    {0x01100007, "Mono16", ELayout::Gray16, 16},
    {0x01080008, "BayerGR8", ELayout::Gray8, 8},
    {0x01080009, "BayerRG8", ELayout::Gray8, 8},
    {0x0108000A, "BayerGB8", ELayout::Gray8, 8},
    {0x0108000B, "BayerBG8", ELayout::Gray8, 8},
    {0x0110000C, "BayerGR10", ELayout::Gray16, 10},
    {0x0110000D, "BayerRG10", ELayout::Gray16, 10},
    {0x0110000E, "BayerGB10", ELayout::Gray16, 10},
    {0x0110000F, "BayerBG10", ELayout::Gray16, 10},
    {0x01100010, "BayerGR12", ELayout::Gray16, 12},
    {0x01100011, "BayerRG12", ELayout::Gray16, 12},
    {0x01100012, "BayerGB12", ELayout::Gray16, 12},
    {0x01100013, "BayerBG12", ELayout::Gray16, 12},
    {0x010C0026, "BayerGR10Packed", ELayout::Packed10, 10},
    {0x010C0027, "BayerRG10Packed", ELayout::Packed10, 10},
    {0x010C0028, "BayerGB10Packed", ELayout::Packed10, 10},
    {0x010C0029, "BayerBG10Packed", ELayout::Packed10, 10},
    {0x010C002A, "BayerGR12Packed", ELayout::Packed12, 12},
    {0x010C002B, "BayerRG12Packed", ELayout::Packed12, 12},
    {0x010C002C, "BayerGB12Packed", ELayout::Packed12, 12},
    {0x010C002D, "BayerBG12Packed", ELayout::Packed12, 12},
    {0x0110002E, "BayerGR16", ELayout::Gray16, 16},
    {0x0110002F, "BayerRG16", ELayout::Gray16, 16},
    {0x01100030, "BayerGB16", ELayout::Gray16, 16},
    {0x01100031, "BayerBG16", ELayout::Gray16, 16},
    {0x02180014, "RGB8Packed", ELayout::Rgb8, 8},
    {0x02180015, "BGR8Packed", ELayout::Bgr8, 8},
    {0x02200016, "RGBA8Packed", ELayout::Rgba8, 8},
    {0x02200017, "BGRA8Packed", ELayout::Bgra8, 8},
    {0x0210001F, "YUV422Packed", ELayout::Uyvy, 8},
    {0x02100032, "YUV422_YUYV_Packed", ELayout::Yuyv, 8},
};

const PIXEL_FORMAT_INFO* FindFormat(uint32_t code) {
    for (const PIXEL_FORMAT_INFO& format : kFormats) {
        if (format.code == code) {
            return &format;
        }
    }
    return nullptr;
}

uint8_t Clamp8(int value) {
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// ITU-R BT.601 (studio range) to RGB, in fixed point.
void YuvToRgb(int y, int u, int v, uint8_t* rgb) {
    const int c = 298 * (y - 16);
    const int d = u - 128;
    const int e = v - 128;
    rgb[0] = Clamp8((c + 409 * e + 128) >> 8);
    rgb[1] = Clamp8((c - 100 * d - 208 * e + 128) >> 8);
    rgb[2] = Clamp8((c + 516 * d + 128) >> 8);
}

void Put16(std::vector<uint8_t>& bytes, uint64_t index, uint16_t value) {
    std::memcpy(bytes.data() + 2 * index, &value, 2);
}

// Two pixels in three bytes; an odd last pixel uses the first two bytes only.
void Unpack(const uint8_t* src, uint64_t pixels, bool twelveBit, std::vector<uint8_t>& bytes) {
    for (uint64_t i = 0; i < pixels; i += 2) {
        const uint8_t* p = src + i / 2 * 3;
        if (twelveBit) {
            Put16(bytes, i, static_cast<uint16_t>((p[0] << 4) | (p[1] & 0x0F)));
            if (i + 1 < pixels) {
                Put16(bytes, i + 1, static_cast<uint16_t>((p[2] << 4) | (p[1] >> 4)));
            }
        } else {
            Put16(bytes, i, static_cast<uint16_t>((p[0] << 2) | (p[1] & 0x03)));
            if (i + 1 < pixels) {
                Put16(bytes, i + 1, static_cast<uint16_t>((p[2] << 2) | ((p[1] >> 4) & 0x03)));
            }
        }
    }
}

// libtiff reports through process-wide handlers; the message of the current call is kept
// per thread so a failing write can say why.
thread_local std::string t_tiffMessage;

void CatchTiffMessage(const char* module, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof(text), format, arguments);
    t_tiffMessage = (module != nullptr ? std::string(module) + ": " : std::string()) + text;
}

struct FILE_CLOSER {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool WriteWholeFile(const std::string& path, const std::string& header, const uint8_t* data,
                    size_t size, std::string& error) {
    std::unique_ptr<std::FILE, FILE_CLOSER> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size() &&
              (size == 0 || std::fwrite(data, 1, size, file.get()) == size);
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(path.c_str());
    }
    return ok;
}

}  // namespace

const char* PixelFormatName(uint32_t pixelFormat) {
    const PIXEL_FORMAT_INFO* format = FindFormat(pixelFormat);
    return format != nullptr ? format->name : nullptr;
}

uint64_t FrameBytes(uint32_t pixelFormat, uint32_t width, uint32_t height) {
    if (FindFormat(pixelFormat) == nullptr) {
        return 0;
    }
    // Bits 16-23 of a GigE Vision pixel format code: bits per pixel.
    const uint64_t bits = (pixelFormat >> 16) & 0xFF;
    return (uint64_t{width} * height * bits + 7) / 8;
}

bool DecodeFrame(const IMAGE_FRAME& frame, IMAGE_PLANE& plane, std::string& error) {
    const PIXEL_FORMAT_INFO* format = FindFormat(frame.pixelFormat);
    if (format == nullptr) {
        char code[16];
        std::snprintf(code, sizeof(code), "0x%08X", frame.pixelFormat);
        error = std::string("pixel format ") + code + " cannot be converted; use --format raw";
        return false;
    }
    const uint64_t needed = FrameBytes(frame.pixelFormat, frame.width, frame.height);
    if (frame.width == 0 || frame.height == 0 || frame.data == nullptr || needed > frame.size) {
        error = "the frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                " " + format->name + " needs " + std::to_string(needed) +
                " bytes, the buffer holds " + std::to_string(frame.size);
        return false;
    }
    const uint64_t pixels = uint64_t{frame.width} * frame.height;
    const uint8_t* src = frame.data;
    plane.width = frame.width;
    plane.height = frame.height;
    plane.significantBits = format->significantBits;
    switch (format->layout) {
        case ELayout::Gray8:
            plane.channels = 1;
            plane.bitsPerSample = 8;
            plane.bytes.assign(src, src + pixels);
            return true;
        case ELayout::Gray16:
        case ELayout::Packed10:
        case ELayout::Packed12:
            plane.channels = 1;
            plane.bitsPerSample = 16;
            plane.bytes.resize(pixels * 2);
            if (format->layout == ELayout::Gray16) {
                // GigE Vision carries multi-byte pixels little-endian.
                for (uint64_t i = 0; i < pixels; ++i) {
                    Put16(plane.bytes, i,
                          static_cast<uint16_t>(src[2 * i] | (src[2 * i + 1] << 8)));
                }
            } else {
                Unpack(src, pixels, format->layout == ELayout::Packed12, plane.bytes);
            }
            return true;
        default:
            break;
    }
    plane.channels = 3;
    plane.bitsPerSample = 8;
    plane.bytes.resize(pixels * 3);
    uint8_t* out = plane.bytes.data();
    switch (format->layout) {
        case ELayout::Rgb8:
            std::memcpy(out, src, pixels * 3);
            break;
        case ELayout::Bgr8:
        case ELayout::Rgba8:
        case ELayout::Bgra8: {
            const size_t step = format->layout == ELayout::Bgr8 ? 3 : 4;
            const bool swap = format->layout != ELayout::Rgba8;
            for (uint64_t i = 0; i < pixels; ++i) {
                const uint8_t* p = src + i * step;
                out[3 * i] = swap ? p[2] : p[0];
                out[3 * i + 1] = p[1];
                out[3 * i + 2] = swap ? p[0] : p[2];
            }
            break;
        }
        case ELayout::Uyvy:
        case ELayout::Yuyv: {
            const bool uyvy = format->layout == ELayout::Uyvy;
            for (uint64_t i = 0; i < pixels; i += 2) {
                const uint8_t* p = src + i * 2;
                const int y0 = uyvy ? p[1] : p[0];
                const int u = uyvy ? p[0] : p[1];
                const bool second = i + 1 < pixels;
                const int y1 = second ? (uyvy ? p[3] : p[2]) : 0;
                const int v = second ? (uyvy ? p[2] : p[3]) : 128;
                YuvToRgb(y0, u, v, out + 3 * i);
                if (second) {
                    YuvToRgb(y1, u, v, out + 3 * (i + 1));
                }
            }
            break;
        }
        default:
            break;
    }
    return true;
}

bool WriteTiff(const std::string& path, const IMAGE_PLANE& plane, std::string& error) {
    TIFFSetErrorHandler(CatchTiffMessage);
    TIFFSetWarningHandler(nullptr);
    t_tiffMessage.clear();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) {
        error = "cannot create " + path + (t_tiffMessage.empty() ? "" : ": " + t_tiffMessage);
        return false;
    }
    const size_t rowBytes = size_t{plane.width} * plane.channels * plane.bitsPerSample / 8;
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, plane.width) == 1 &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, plane.height) == 1 &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, plane.bitsPerSample) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, plane.channels) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                           plane.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SOFTWARE, "portix") == 1;
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; ok && y < plane.height; ++y) {
        // TIFFWriteScanline may modify the row it is given, so it gets a copy.
        std::memcpy(row.data(), plane.bytes.data() + y * rowBytes, rowBytes);
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    ok = TIFFFlush(tiff) == 1 && ok;
    TIFFClose(tiff);
    if (!ok) {
        error = "cannot write " + path + (t_tiffMessage.empty() ? "" : ": " + t_tiffMessage);
        std::remove(path.c_str());
    }
    return ok;
}

bool WritePnm(const std::string& path, const IMAGE_PLANE& plane, std::string& error) {
    const uint32_t maxValue =
        plane.bitsPerSample == 8 ? 255u : (1u << std::min(plane.significantBits, 16u)) - 1;
    const std::string header = std::string(plane.channels == 3 ? "P6" : "P5") + "\n" +
                               std::to_string(plane.width) + " " + std::to_string(plane.height) +
                               "\n" + std::to_string(maxValue) + "\n";
    if (plane.bitsPerSample == 8) {
        return WriteWholeFile(path, header, plane.bytes.data(), plane.bytes.size(), error);
    }
    std::vector<uint8_t> bigEndian(plane.bytes.size());
    for (size_t i = 0; i + 1 < plane.bytes.size(); i += 2) {
        uint16_t value;
        std::memcpy(&value, plane.bytes.data() + i, 2);
        bigEndian[i] = static_cast<uint8_t>(value >> 8);
        bigEndian[i + 1] = static_cast<uint8_t>(value);
    }
    return WriteWholeFile(path, header, bigEndian.data(), bigEndian.size(), error);
}

bool WriteRaw(const std::string& path, const uint8_t* data, size_t size, std::string& error) {
    return WriteWholeFile(path, std::string(), data, size, error);
}

bool SaveFrame(const std::string& path, EImageFormat format, const IMAGE_FRAME& frame,
               std::string& error) {
    if (format == EImageFormat::Raw) {
        // The bytes of the image itself when the format is known, else the whole buffer.
        const uint64_t bytes = FrameBytes(frame.pixelFormat, frame.width, frame.height);
        const size_t size =
            bytes != 0 && bytes <= frame.size ? static_cast<size_t>(bytes) : frame.size;
        return WriteRaw(path, frame.data, size, error);
    }
    IMAGE_PLANE plane;
    if (!DecodeFrame(frame, plane, error)) {
        return false;
    }
    return format == EImageFormat::Tiff ? WriteTiff(path, plane, error)
                                        : WritePnm(path, plane, error);
}

std::string FrameFileName(uint64_t number, EImageFormat format, uint32_t pixelFormat) {
    char name[48];
    const PIXEL_FORMAT_INFO* info = FindFormat(pixelFormat);
    const bool colour = info != nullptr && info->layout != ELayout::Gray8 &&
                        info->layout != ELayout::Gray16 && info->layout != ELayout::Packed10 &&
                        info->layout != ELayout::Packed12;
    const char* extension = format == EImageFormat::Tiff  ? "tiff"
                            : format == EImageFormat::Raw ? "raw"
                            : colour                      ? "ppm"
                                                          : "pgm";
    std::snprintf(name, sizeof(name), "frame_%06llu.%s", static_cast<unsigned long long>(number),
                  extension);
    return name;
}

}  // namespace portixcli
