/*
 * Turns raw camera frames into TIFF, PNM or raw files. SaveFrame ties the steps together: raw
 * output goes straight from the buffer to disk, while other output is decoded into an IMAGE_PLANE,
 * optionally demosaiced, then written. The format table drives decoding, size checks and the file
 * extension, so a code missing from it can only be saved raw. Between steps, 16-bit samples stay
 * in host byte order and right-aligned; each writer adapts them to its own file format. The one
 * piece of mutable shared state is the per-thread libtiff message. Failures come back as false
 * plus an error text.
 */
#include "tools/portix/ImageFiles.h"
#include "tools/portix/PixelMath.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace portixcli {

namespace {

// How the bytes of a frame are arranged, independent of colour meaning: Bayer mosaics share the
// grey layouts. DecodeFrame switches on this, and FrameFileName treats everything outside the four
// grey layouts as colour.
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

// significantBits counts the bits that carry image data, which can be fewer than the bits stored:
// Mono12 occupies 16 bits per pixel, yet its samples end at 4095.
struct PIXEL_FORMAT_INFO {
    uint32_t code;
    const char* name;
    ELayout layout;
    uint32_t significantBits;
};

// Two columns carry more than they seem to. Bits 16-23 of the code feed the size calculation in
// FrameBytes, and the letters after "Bayer" in the name are parsed by BayerPatternOf, so renaming
// an entry can change how it is decoded.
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

// The result points into the static table, so callers may keep it and must not free it. Null means
// the code is unknown.
const PIXEL_FORMAT_INFO* FindFormat(uint32_t code) {
    for (const PIXEL_FORMAT_INFO& format : kFormats) {
        if (format.code == code) {
            return &format;
        }
    }
    return nullptr;
}

// "RG" for "BayerRG12Packed"; null for formats that are no mosaic.
const char* BayerPatternOf(const char* name) {
    static const char* const kPatterns[] = {"RG", "GR", "GB", "BG"};
    if (std::strncmp(name, "Bayer", 5) != 0) {
        return nullptr;
    }
    // Returns the static two-letter string rather than a pointer into the name, so a plane can
    // hold it without owning it and it ends after the pattern.
    for (const char* pattern : kPatterns) {
        if (std::strncmp(name + 5, pattern, 2) == 0) {
            return pattern;
        }
    }
    return nullptr;
}

void YuvToRgb(int y, int u, int v, uint8_t* rgb) {
    // The namespace qualifier selects the three-argument conversion; this four-argument overload
    // just spreads its result over three consecutive bytes in R, G, B order.
    const RGB_PIXEL pixel = portixcli::YuvToRgb(y, u, v);
    rgb[0] = pixel.red;
    rgb[1] = pixel.green;
    rgb[2] = pixel.blue;
}

// The index counts samples, not bytes, and the vector must already be large enough, since nothing
// grows here. The value lands in host byte order, and memcpy avoids any alignment demand on the
// byte buffer.
void Put16(std::vector<uint8_t>& bytes, uint64_t index, uint16_t value) {
    std::memcpy(bytes.data() + 2 * index, &value, 2);
}

// Two pixels in three bytes; an odd last pixel uses the first two bytes only.
void Unpack(const uint8_t* src, uint64_t pixels, bool twelveBit, std::vector<uint8_t>& bytes) {
    // The output must already hold two bytes per pixel. Pairs are counted over the whole frame,
    // not per row, so with an odd width a pair can span two rows. This matches FrameBytes, which
    // rounds up only once at the end.
    for (uint64_t i = 0; i < pixels; i += 2) {
        const uint8_t* p = src + i / 2 * 3;
        if (twelveBit) {
            // The outer bytes hold the high bits of each pixel and the middle byte the low bits of
            // both, first pixel in the low nibble. Bytes AB 21 CD give 0xAB1 and 0xCD2.
            Put16(bytes, i, static_cast<uint16_t>((p[0] << 4) | (p[1] & 0x0F)));
            if (i + 1 < pixels) {
                Put16(bytes, i + 1, static_cast<uint16_t>((p[2] << 4) | (p[1] >> 4)));
            }
        } else {
            // Same arrangement with two low bits each, at bits 0-1 and 4-5 of the middle byte.
            // Bytes AB 21 CD give 0x2AD and 0x336.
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

// Each message replaces the previous one on this thread, so the last error reported is what the
// caller sees. Text beyond 511 characters is cut off by vsnprintf.
void CatchTiffMessage(const char* module, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof(text), format, arguments);
    t_tiffMessage = (module != nullptr ? std::string(module) + ": " : std::string()) + text;
}

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FILE_CLOSER {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes header and data as one file, or leaves none behind if writing fails after the file was
// created. An existing file at the path is truncated on open.
bool WriteWholeFile(const std::string& path, const std::string& header, const uint8_t* data,
                    size_t size, std::string& error) {
    std::unique_ptr<std::FILE, FILE_CLOSER> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // The size test skips the second fwrite for empty data, so data may then be null.
    bool ok = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size() &&
              (size == 0 || std::fwrite(data, 1, size, file.get()) == size);
    // fclose flushes the remaining buffer, so a full disk may only show up here and its result has
    // to count. It stands before ok so that it runs even after a failed write, and release() keeps
    // the deleter from closing the file twice.
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) {
        // The message is built before remove, which could overwrite errno.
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

// Returns 0 for an unknown code, which SaveFrame relies on to fall back to the whole buffer. Rows
// are taken as unpadded.
uint64_t FrameBytes(uint32_t pixelFormat, uint32_t width, uint32_t height) {
    if (FindFormat(pixelFormat) == nullptr) {
        return 0;
    }
    // Bits 16-23 of a GigE Vision pixel format code: bits per pixel.
    const uint64_t bits = (pixelFormat >> 16) & 0xFF;
    // Rounds up to whole bytes: three Mono12Packed pixels are 36 bits, and (36 + 7) / 8 gives 5
    // bytes, exactly what Unpack reads for an odd last pixel.
    return (uint64_t{width} * height * bits + 7) / 8;
}

// Both failure checks come before the first write to the plane, so it is unchanged on failure. On
// success, grey and Bayer formats give one channel of 8 or 16 bits, and colour formats give three
// channels of 8 bits in RGB order.
bool DecodeFrame(const IMAGE_FRAME& frame, IMAGE_PLANE& plane, std::string& error) {
    const PIXEL_FORMAT_INFO* format = FindFormat(frame.pixelFormat);
    if (format == nullptr) {
        char code[16];
        std::snprintf(code, sizeof(code), "0x%08X", frame.pixelFormat);
        error = std::string("pixel format ") + code + " cannot be converted; use --format raw";
        return false;
    }
    const uint64_t needed = FrameBytes(frame.pixelFormat, frame.width, frame.height);
    // A buffer larger than needed is accepted and its tail ignored. The loops below have no bounds
    // checks of their own and depend on this test.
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
    // Null for anything but a mosaic; Demosaic and both writers use this to tell a mosaic from
    // plain grey.
    plane.bayerPattern = BayerPatternOf(format->name);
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
    // Only colour layouts get here, since the grey ones have returned above.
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
            // BGR8 and BGRA8 need red and blue exchanged; RGBA8 only loses its fourth byte, as
            // does BGRA8.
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
            // Two pixels share one U and one V in four bytes. As in Unpack, pairs run on across
            // row ends.
            for (uint64_t i = 0; i < pixels; i += 2) {
                const uint8_t* p = src + i * 2;
                const int y0 = uyvy ? p[1] : p[0];
                const int u = uyvy ? p[0] : p[1];
                const bool second = i + 1 < pixels;
                const int y1 = second ? (uyvy ? p[3] : p[2]) : 0;
                // An odd last pixel has only two bytes, its Y and U, so V is not read from beyond
                // the frame but set to 128, the neutral chroma value.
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

// Gives each pixel the average of every colour found in its 3x3 neighbourhood, including itself,
// clipped at the image edges. A red or blue pixel keeps its own value for that colour, because the
// same colour recurs only two pixels away; a green one is averaged with its diagonal green
// neighbours. Planes that are no mosaic pass through unchanged, so a second call does nothing.
void Demosaic(IMAGE_PLANE& plane) {
    if (plane.bayerPattern == nullptr || plane.channels != 1) {
        return;
    }
    // The colour (0 red, 1 green, 2 blue) of the mosaic at (x, y).
    // Even rows follow the pattern; odd rows hold green below red or blue and the other of
    // red and blue below green.
    const char* pattern = plane.bayerPattern;
    // For "GR" the even rows pair green with R, so the odd rows pair it with B: row 0 reads G R
    // and row 1 reads B G.
    const char evenOther = pattern[0] == 'G' ? pattern[1] : pattern[0];
    const char oddOther = evenOther == 'R' ? 'B' : 'R';
    const auto colourAt = [&](uint32_t x, uint32_t y) {
        const char even = pattern[x % 2];
        const char c = y % 2 == 0 ? even : (even == 'G' ? oddOther : 'G');
        return c == 'R' ? 0 : c == 'G' ? 1 : 2;
    };
    const bool wide = plane.bitsPerSample == 16;
    const auto sample = [&](uint32_t x, uint32_t y) -> uint32_t {
        const size_t i = size_t{y} * plane.width + x;
        if (!wide) {
            return plane.bytes[i];
        }
        uint16_t value;
        std::memcpy(&value, plane.bytes.data() + 2 * i, 2);
        return value;
    };
    // The result needs its own buffer, because later pixels still read the original mosaic through
    // sample.
    std::vector<uint8_t> rgb(plane.bytes.size() * 3);
    for (uint32_t y = 0; y < plane.height; ++y) {
        for (uint32_t x = 0; x < plane.width; ++x) {
            uint32_t sums[3] = {};
            uint32_t counts[3] = {};
            // Starting at 0 for the first row avoids unsigned wrap-around from y - 1; the column
            // loop does the same.
            for (uint32_t ny = y > 0 ? y - 1 : 0; ny <= y + 1 && ny < plane.height; ++ny) {
                for (uint32_t nx = x > 0 ? x - 1 : 0; nx <= x + 1 && nx < plane.width; ++nx) {
                    const int c = colourAt(nx, ny);
                    sums[c] += sample(nx, ny);
                    ++counts[c];
                }
            }
            const size_t out = (size_t{y} * plane.width + x) * 3;
            for (int c = 0; c < 3; ++c) {
                // Adding half the count rounds to nearest: a sum of 10 over 4 samples gives (10 +
                // 2) / 4 = 3. A colour can be absent in an image one pixel wide or high, and then
                // becomes 0 instead of dividing by zero. Nine 16-bit samples fit easily in the
                // 32-bit sum.
                const uint32_t value = counts[c] != 0 ? (sums[c] + counts[c] / 2) / counts[c] : 0;
                if (wide) {
                    const auto narrow = static_cast<uint16_t>(value);
                    std::memcpy(rgb.data() + 2 * (out + c), &narrow, 2);
                } else {
                    rgb[out + c] = static_cast<uint8_t>(value);
                }
            }
        }
    }
    plane.bytes = std::move(rgb);
    plane.channels = 3;
    // Clearing the pattern marks the plane as finished colour, so the writers no longer describe
    // it as a mosaic.
    plane.bayerPattern = nullptr;
}

bool WriteTiff(const std::string& path, const IMAGE_PLANE& source, std::string& error,
               const TIFF_OPTIONS& options) {
    // Fewer significant bits than the samples hold: shifted up, so viewers show the range.
    IMAGE_PLANE scaled;
    // For 10-bit data the shift is 6, for 16-bit data 0. Only a nonzero shift costs a copy, as the
    // source plane is const and must stay as it is.
    const uint32_t shift =
        source.bitsPerSample == 16 && source.significantBits < 16 ? 16 - source.significantBits : 0;
    if (shift != 0) {
        scaled = source;
        for (size_t i = 0; i + 1 < scaled.bytes.size(); i += 2) {
            uint16_t value;
            std::memcpy(&value, scaled.bytes.data() + i, 2);
            value = static_cast<uint16_t>(value << shift);
            std::memcpy(scaled.bytes.data() + i, &value, 2);
        }
    }
    const IMAGE_PLANE& plane = shift != 0 ? scaled : source;
    std::string description;
    if (plane.bayerPattern != nullptr) {
        description = std::string("Bayer ") + plane.bayerPattern +
                      " mosaic, not demosaiced (first row starts " + plane.bayerPattern + ")";
    }
    if (shift != 0) {
        description += (description.empty() ? "" : "; ") + std::to_string(source.significantBits) +
                       "-bit samples shifted left by " + std::to_string(shift) +
                       " bits to fill 16 bits";
    }
    // The largest value after shifting: 12-bit data gives 4095 << 4 = 65520, not 65535, because
    // the low bits stay zero.
    const uint16_t maxSample = static_cast<uint16_t>(
        plane.bitsPerSample == 8 ? 255u : ((1u << source.significantBits) - 1) << shift);
    // These handlers apply to the whole process, so any other libtiff use in it is affected too.
    // Warnings are silenced.
    TIFFSetErrorHandler(CatchTiffMessage);
    TIFFSetWarningHandler(nullptr);
    // Drops text left by an earlier call on this thread, which would otherwise be appended to a
    // new error.
    t_tiffMessage.clear();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) {
        error = "cannot create " + path + (t_tiffMessage.empty() ? "" : ": " + t_tiffMessage);
        return false;
    }
    const size_t rowBytes = size_t{plane.width} * plane.channels * plane.bitsPerSample / 8;
    // The && chain sets tags strictly in order and stops at the first failure. Order matters for
    // TIFFDefaultStripSize, which works from the row size and so needs width, sample size and
    // channel count set before it.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, plane.width) == 1 &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, plane.height) == 1 &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, plane.bitsPerSample) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, plane.channels) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                           plane.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
              TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                           options.oneStrip ? std::max<uint32_t>(plane.height, 1)
                                            : TIFFDefaultStripSize(tiff, 0)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SOFTWARE, options.software) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SMAXSAMPLEVALUE, static_cast<double>(maxSample)) == 1 &&
              (description.empty() ||
               TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.c_str()) == 1);
    // A resolution of zero or less leaves all three resolution tags out.
    if (ok && options.resolution > 0) {
        ok = TIFFSetField(tiff, TIFFTAG_XRESOLUTION, options.resolution) == 1 &&
             TIFFSetField(tiff, TIFFTAG_YRESOLUTION, options.resolution) == 1 &&
             TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1;
    }
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; ok && y < plane.height; ++y) {
        // TIFFWriteScanline may modify the row it is given, so it gets a copy.
        std::memcpy(row.data(), plane.bytes.data() + y * rowBytes, rowBytes);
        // Samples go in as host-order values; libtiff takes care of the byte order of the file.
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    // TIFFClose returns nothing, so the explicit flush is what reveals a failure to write the
    // remaining data or the directory. It runs even when an earlier step failed.
    ok = TIFFFlush(tiff) == 1 && ok;
    TIFFClose(tiff);
    if (!ok) {
        error = "cannot write " + path + (t_tiffMessage.empty() ? "" : ": " + t_tiffMessage);
        std::remove(path.c_str());
    }
    return ok;
}

// Unlike the TIFF writer, this one leaves samples unshifted and states their range in the header,
// so 10-bit data is written with a maximum of 1023.
bool WritePnm(const std::string& path, const IMAGE_PLANE& plane, std::string& error) {
    const uint32_t maxValue =
        plane.bitsPerSample == 8 ? 255u : (1u << std::min(plane.significantBits, 16u)) - 1;
    // A mosaic says its pattern in a comment, which every PNM reader skips.
    const std::string comment =
        plane.bayerPattern != nullptr
            ? std::string("# Bayer ") + plane.bayerPattern + " mosaic, not demosaiced\n"
            : std::string();
    const std::string header = std::string(plane.channels == 3 ? "P6" : "P5") + "\n" + comment +
                               std::to_string(plane.width) + " " + std::to_string(plane.height) +
                               "\n" + std::to_string(maxValue) + "\n";
    if (plane.bitsPerSample == 8) {
        return WriteWholeFile(path, header, plane.bytes.data(), plane.bytes.size(), error);
    }
    // PNM stores two-byte samples most significant byte first, so 0x0123 becomes 01 23 whatever
    // the host order.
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

// badFrame lets the caller tell a frame that could not be decoded from a file that could not be
// written: both return false, but only the first sets it. It may be null, and raw output never
// sets it to true.
bool SaveFrame(const std::string& path, EImageFormat format, const IMAGE_FRAME& frame,
               std::string& error, bool debayer, bool* badFrame) {
    if (badFrame != nullptr) {
        *badFrame = false;
    }
    if (format == EImageFormat::Raw) {
        // The bytes of the image itself when the format is known, else the whole buffer.
        const uint64_t bytes = FrameBytes(frame.pixelFormat, frame.width, frame.height);
        // The whole buffer is also used when it is shorter than the format calls for, so a
        // truncated frame can still be saved raw.
        const size_t size =
            bytes != 0 && bytes <= frame.size ? static_cast<size_t>(bytes) : frame.size;
        return WriteRaw(path, frame.data, size, error);
    }
    IMAGE_PLANE plane;
    if (!DecodeFrame(frame, plane, error)) {
        if (badFrame != nullptr) {
            *badFrame = true;
        }
        return false;
    }
    if (debayer) {
        Demosaic(plane);
    }
    // Without an options argument, WriteTiff uses its declared defaults.
    return format == EImageFormat::Tiff ? WriteTiff(path, plane, error)
                                        : WritePnm(path, plane, error);
}

std::string FrameFileName(uint64_t number, EImageFormat format, uint32_t pixelFormat,
                          bool debayer) {
    char name[48];
    const PIXEL_FORMAT_INFO* info = FindFormat(pixelFormat);
    // Must agree with the channel count DecodeFrame and Demosaic produce, because WritePnm picks
    // P6 or P5 from that: a Bayer frame is ppm only when debayered. An unknown format counts as
    // not colour.
    const bool colour = info != nullptr &&
                        ((info->layout != ELayout::Gray8 && info->layout != ELayout::Gray16 &&
                          info->layout != ELayout::Packed10 && info->layout != ELayout::Packed12) ||
                         (debayer && BayerPatternOf(info->name) != nullptr));
    const char* extension = format == EImageFormat::Tiff  ? "tiff"
                            : format == EImageFormat::Raw ? "raw"
                            : colour                      ? "ppm"
                                                          : "pgm";
    // Six digits is a minimum width: 42 gives frame_000042, and 1234567 is printed in full. Even a
    // 20-digit number with the longest extension fits the 48-byte buffer.
    std::snprintf(name, sizeof(name), "frame_%06llu.%s", static_cast<unsigned long long>(number),
                  extension);
    return name;
}

}  // namespace portixcli
