// The image requests behind DevQueryCustomFeature: buffer sizes, 12-bit unpacking (vector
// path against the scalar loop), bitmap information blocks and the Bayer conversion.
// Buffers are heap blocks of exactly the stated size, so that AddressSanitizer reports
// any access past them.
#include "portix/api/CustomFeatureImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using namespace CustomFeatures;

// A heap block of exactly n bytes (a zero-byte block is still a distinct allocation).
struct EXACT_BUFFER {
    explicit EXACT_BUFFER(size_t n) : size(n), bytes(std::make_unique<uint8_t[]>(n)) {}
    uint8_t* data() { return bytes.get(); }
    size_t size;
    std::unique_ptr<uint8_t[]> bytes;
};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

uint16_t SampleAt(const uint8_t* output, size_t index) {
    uint16_t sample;
    std::memcpy(&sample, output + 2 * index, sizeof(sample));
    return sample;
}

// ---------------------------------------------------------------------------------------
// 1001

uint32_t BufferSize(uint32_t pixelFormat, uint32_t width, uint32_t height, int32_t* status) {
    const CF_IMAGE_BUFFER_SIZE_REQUEST request{CF_GET_IMAGE_BUFFER_SIZE, pixelFormat, width,
                                               height};
    uint32_t bytes = 0xDEADBEEF;
    uint32_t size = sizeof(bytes);
    *status = CFGetImageBufferSize(request, &bytes, &size);
    EXPECT_EQ(size, 4u);
    return bytes;
}

TEST(ImageBufferSizeTest, BytesFollowTheBitsPerPixelOfTheFormat) {
    struct CASE {
        uint32_t format;
        uint32_t width;
        uint32_t height;
        uint32_t bytes;
    };
    const CASE cases[] = {
        {0x01080001, 640, 480, 307200},     // Mono8
        {0x01100005, 640, 480, 614400},     // Mono12
        {0x010C0006, 640, 480, 460800},     // Mono12Packed
        {0x010C0006, 641, 1, 961},          // 12 x 641 / 8, truncated
        {0x02180014, 1920, 1080, 6220800},  // RGB8Packed
        {0x01080001, 0, 480, 0},
        {0x01080001, 65535, 65537, 0xFFFFFFFFu},  // the largest count that fits
    };
    for (const CASE& c : cases) {
        int32_t status = 0;
        EXPECT_EQ(BufferSize(c.format, c.width, c.height, &status), c.bytes)
            << std::hex << c.format << std::dec << " " << c.width << "x" << c.height;
        EXPECT_EQ(status, GC_ERR_SUCCESS);
    }
}

TEST(ImageBufferSizeTest, CountsOf4GiBOrMoreAreRefusedInsteadOfWrapping) {
    const uint32_t cases[][3] = {
        {0x01080001, 65536, 65536},            // exactly 4 GiB: 0 in 32 bits
        {0x01100007, 65536, 32768},            // Mono16: the bit product wraps in 32 bits too
        {0x02300033, 0xFFFFFFFF, 0xFFFFFFFF},  // the 64-bit product of all three overflows
    };
    for (const auto& c : cases) {
        int32_t status = 0;
        EXPECT_EQ(BufferSize(c[0], c[1], c[2], &status), 0xDEADBEEFu) << "output untouched";
        EXPECT_EQ(status, GC_ERR_INVALID_PARAMETER) << c[1] << "x" << c[2];
    }
}

TEST(ImageBufferSizeTest, SizeProtocol) {
    const CF_IMAGE_BUFFER_SIZE_REQUEST request{CF_GET_IMAGE_BUFFER_SIZE, 0x01080001, 640, 480};
    uint32_t bytes = 7;
    uint32_t size = 3;
    EXPECT_EQ(CFGetImageBufferSize(request, &bytes, &size), GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(bytes, 7u);

    size = 0;
    EXPECT_EQ(CFGetImageBufferSize(request, nullptr, &size), GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(size, 4u);

    size = 4;  // a size query: no output
    EXPECT_EQ(CFGetImageBufferSize(request, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 4u);

    EXPECT_EQ(CFGetImageBufferSize(request, &bytes, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(bytes, 7u);

    // The output need not be aligned.
    EXPECT_EQ(CFGetImageBufferSize(request, nullptr, &size), GC_ERR_SUCCESS);
    uint8_t raw[5] = {};
    size = 4;
    EXPECT_EQ(CFGetImageBufferSize(request, raw + 1, &size), GC_ERR_SUCCESS);
    uint32_t unaligned;
    std::memcpy(&unaligned, raw + 1, 4);
    EXPECT_EQ(unaligned, 307200u);
}

TEST(ImageBufferSizeTest, SuccessIsTraced) {
    testsupport::CTraceCapture trace;
    int32_t status = 0;
    BufferSize(0x01080001, 2, 2, &status);
    ASSERT_EQ(trace.Lines().size(), 1u);
    EXPECT_EQ(trace.Lines()[0].rfind("CVXPORTIX: GC_ERR_SUCCESS at ", 0), 0u) << trace.Lines()[0];
    EXPECT_TRUE(trace.Contains("(CustomFeatures::CFGetImageBufferSize)\n"));
}

// ---------------------------------------------------------------------------------------
// 1003

TEST(Unpack12BitTest, PairsFollowTheMono12PackedLayout) {
    struct CASE {
        uint8_t packed[3];
        uint16_t first;
        uint16_t second;
    };
    const CASE cases[] = {
        {{0x12, 0x34, 0x56}, 0x0124, 0x0563}, {{0xFF, 0xFF, 0xFF}, 0x0FFF, 0x0FFF},
        {{0x00, 0x0F, 0x00}, 0x000F, 0x0000}, {{0x00, 0xF0, 0x00}, 0x0000, 0x000F},
        {{0xAB, 0xCD, 0xEF}, 0x0ABD, 0x0EFC},
    };
    for (const CASE& c : cases) {
        for (auto unpack : {Unpack12BitScalar, Unpack12BitSimd}) {
            uint8_t output[4] = {};
            unpack(c.packed, 3, output);
            EXPECT_EQ(SampleAt(output, 0), c.first);
            EXPECT_EQ(SampleAt(output, 1), c.second);
        }
    }
}

// Eight pairs of known values across the vector path's 12-byte steps: the same eight
// samples must come out of every group.
TEST(Unpack12BitTest, VectorPathKeepsSampleOrder) {
    const std::vector<uint16_t> samples = {0x001, 0x123, 0x456, 0x789, 0xABC, 0xDEF, 0xFFF, 0x800};
    std::vector<uint8_t> packed;
    for (int group = 0; group < 5; ++group) {
        for (size_t i = 0; i < samples.size(); i += 2) {
            const uint16_t a = samples[i];
            const uint16_t b = samples[i + 1];
            packed.push_back(static_cast<uint8_t>(a >> 4));
            packed.push_back(static_cast<uint8_t>((a & 0xF) | (b & 0xF) << 4));
            packed.push_back(static_cast<uint8_t>(b >> 4));
        }
    }
    EXACT_BUFFER output(Unpacked12BitSize(packed.size()));
    Unpack12BitSimd(packed.data(), packed.size(), output.data());
    for (size_t i = 0; i < output.size / 2; ++i) {
        EXPECT_EQ(SampleAt(output.data(), i), samples[i % samples.size()]) << "sample " << i;
    }
}

TEST(Unpack12BitTest, VectorPathMatchesScalarForEveryLengthWithoutOverreading) {
    std::vector<size_t> lengths = {0,  1,  2,  3,  4,  5,  11, 12,  13,   14,          15,
                                   16, 17, 23, 24, 25, 27, 28, 100, 4096, 4096 * 3 + 2};
    for (size_t n = 29; n < 64; ++n) {
        lengths.push_back(n);
    }
    for (const size_t length : lengths) {
        for (size_t misalign = 0; misalign < 2; ++misalign) {
            const std::vector<uint8_t> random = RandomBytes(length, uint32_t(length));
            // Exactly sized heap blocks, shifted by one byte to test unaligned access too.
            EXACT_BUFFER source(length + misalign);
            if (length > 0) {
                std::memcpy(source.data() + misalign, random.data(), length);
            }
            const size_t outputSize = Unpacked12BitSize(length);
            EXACT_BUFFER scalar(outputSize);
            EXACT_BUFFER vector(outputSize + misalign);
            Unpack12BitScalar(source.data() + misalign, length, scalar.data());
            Unpack12BitSimd(source.data() + misalign, length, vector.data() + misalign);
            ASSERT_EQ(outputSize, length / 3 * 4);
            if (outputSize > 0) {
                ASSERT_EQ(std::memcmp(scalar.data(), vector.data() + misalign, outputSize), 0)
                    << "length " << length << " misalign " << misalign;
            }
        }
    }
}

TEST(Unpack12BitTest, TrailingBytesProduceNothing) {
    const uint8_t source[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    uint8_t output[8];
    std::memset(output, 0xEE, sizeof(output));
    const CF_UNPACK_12BIT_REQUEST request{CF_UNPACK_12BIT, source, 5};
    EXPECT_EQ(CFUnpack12Bit(request, output, sizeof(output)), GC_ERR_SUCCESS);
    EXPECT_EQ(SampleAt(output, 0), 0x0124);
    EXPECT_EQ(SampleAt(output, 1), 0x0563);
    for (int i = 4; i < 8; ++i) {
        EXPECT_EQ(output[i], 0xEE) << "byte " << i;
    }
}

TEST(Unpack12BitTest, CheckedEntryRefusesWhatItCannotDo) {
    EXACT_BUFFER source(6);
    std::memcpy(source.data(), "\x12\x34\x56\x12\x34\x56", 6);
    uint8_t output[8];
    std::memset(output, 0xEE, sizeof(output));

    struct CASE {
        const void* source;
        uint32_t length;
        void* output;
        size_t outputSize;
        int32_t status;
    };
    const CASE cases[] = {
        {source.data(), 6, output, 7, GC_ERR_INVALID_BUFFER_SIZE},
        {source.data(), 6, output, 0, GC_ERR_INVALID_BUFFER_SIZE},
        {nullptr, 6, output, 8, GC_ERR_INVALID_PARAMETER},
        {source.data(), 6, nullptr, kSizeUnknown, GC_ERR_INVALID_PARAMETER},
        // Nothing to unpack: nothing is touched, whatever the pointers.
        {nullptr, 0, nullptr, 0, GC_ERR_SUCCESS},
        {source.data(), 2, output, 0, GC_ERR_SUCCESS},
    };
    for (const CASE& c : cases) {
        const CF_UNPACK_12BIT_REQUEST request{CF_UNPACK_12BIT, c.source, c.length};
        EXPECT_EQ(CFUnpack12Bit(request, c.output, c.outputSize), c.status)
            << c.length << " bytes into " << c.outputSize;
        for (uint8_t b : output) {
            EXPECT_EQ(b, 0xEE);
        }
    }

    const CF_UNPACK_12BIT_REQUEST request{CF_UNPACK_12BIT, source.data(), 6};
    EXPECT_EQ(CFUnpack12Bit(request, output, kSizeUnknown), GC_ERR_SUCCESS);
    EXPECT_EQ(SampleAt(output, 2), 0x0124);
    EXPECT_EQ(SampleAt(output, 3), 0x0563);
}

// ---------------------------------------------------------------------------------------
// 1004, 1005

TEST(BitmapHeaderTest, FieldsPerPixelFormat) {
    struct CASE {
        uint32_t format;
        uint16_t bitCount;
        uint32_t compression;
        uint32_t coloursUsed;
        uint32_t masks[3];
    };
    const CASE cases[] = {
        {0x01080001, 8, 0, 256, {0, 0, 0}},                // Mono8
        {0x01100003, 16, 3, 3, {0, 0, 0}},                 // Mono10: zero masks
        {0x010C0004, 16, 3, 3, {0x0FF0, 0x0FF0, 0x0FF0}},  // Mono10Packed
        {0x01100005, 16, 3, 3, {0, 0, 0}},                 // Mono12: zero masks
        {0x010C0006, 16, 3, 3, {0x0FF0, 0x0FF0, 0x0FF0}},  // Mono12Packed
        {0x01100007, 16, 3, 3, {0xFF00, 0xFF00, 0xFF00}},  // Mono16
        {0x02180014, 24, 0, 0, {0, 0, 0}},                 // RGB8Packed
        {0x02180015, 24, 0, 0, {0, 0, 0}},                 // BGR8Packed
        {0x0220001C, 32, 3, 3, {0x0000FF00, 0x00FF0000, 0xFF000000}},
        {0x01100010, 8, 0, 256, {0, 0, 0}},  // anything else: as Mono8
        {0x02100001, 8, 0, 256, {0, 0, 0}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format);
        BITMAP_INFO_BLOCK block;
        std::memset(&block, 0xAA, sizeof(block));
        FillBitmapInfo(c.format, 640, 480, true, block);
        const BITMAPINFOHEADER& h = block.header;
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, 640);
        EXPECT_EQ(h.biHeight, 480);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bitCount);
        EXPECT_EQ(h.biCompression, c.compression);
        EXPECT_EQ(h.biSizeImage, 0u);
        EXPECT_EQ(h.biXPelsPerMeter, 0);
        EXPECT_EQ(h.biYPelsPerMeter, 0);
        EXPECT_EQ(h.biClrUsed, c.coloursUsed);
        EXPECT_EQ(h.biClrImportant, 0u);
        if (c.bitCount == 8) {
            for (int i = 0; i < 256; ++i) {
                const uint8_t entry[4] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
                ASSERT_EQ(std::memcmp(block.table + 4 * i, entry, 4), 0) << "entry " << i;
            }
        } else {
            uint32_t masks[3];
            GetBitMasks(block, masks);
            EXPECT_EQ(masks[0], c.masks[0]);
            EXPECT_EQ(masks[1], c.masks[1]);
            EXPECT_EQ(masks[2], c.masks[2]);
            for (size_t i = 12; i < sizeof(block.table); ++i) {
                ASSERT_EQ(block.table[i], 0) << "table byte " << i;
            }
        }
    }
}

TEST(BitmapHeaderTest, HeightSignFollowsTheBottomUpFlag) {
    struct CASE {
        int32_t height;
        bool bottomUp;
        int32_t stored;
    };
    const CASE cases[] = {
        {480, true, 480},
        {480, false, -480},
        {-480, true, -480},
        {-480, false, 480},
        {INT32_MIN, false, INT32_MIN},  // wraps instead of overflowing
    };
    for (const CASE& c : cases) {
        BITMAP_INFO_BLOCK block;
        FillBitmapInfo(0x01080001, 8, c.height, c.bottomUp, block);
        EXPECT_EQ(block.header.biHeight, c.stored) << c.height << " " << c.bottomUp;
    }
}

TEST(BitmapHeaderTest, BuildHandsOutAPointerSizedAddressAndReleaseFreesIt) {
    const CF_BUILD_BITMAP_HEADER_REQUEST request{CF_BUILD_BITMAP_HEADER, 0x010C0006, 320, 240, 0};
    // Pointer-sized, unaligned output.
    uint8_t output[sizeof(void*) + 1] = {};
    ASSERT_EQ(CFBuildBitmapHeader(request, output + 1, sizeof(void*)), GC_ERR_SUCCESS);
    BITMAP_INFO_BLOCK* block = nullptr;
    std::memcpy(&block, output + 1, sizeof(block));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->header.biWidth, 320);
    EXPECT_EQ(block->header.biHeight, -240);
    EXPECT_EQ(block->header.biBitCount, 16);
    EXPECT_EQ(CFReleaseBitmapHeader({CF_RELEASE_BITMAP_HEADER, block}), GC_ERR_SUCCESS);
    EXPECT_EQ(CFReleaseBitmapHeader({CF_RELEASE_BITMAP_HEADER, nullptr}), GC_ERR_SUCCESS);
}

TEST(BitmapHeaderTest, BuildRefusesOutputsThatCannotHoldTheAddress) {
    // A refused call allocates nothing (LeakSanitizer would report it).
    const CF_BUILD_BITMAP_HEADER_REQUEST request{CF_BUILD_BITMAP_HEADER, 0x01080001, 8, 8, 1};
    uint8_t output[sizeof(void*)];
    std::memset(output, 0xEE, sizeof(output));
    EXPECT_EQ(CFBuildBitmapHeader(request, output, 4), GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(CFBuildBitmapHeader(request, nullptr, sizeof(void*)), GC_ERR_INVALID_PARAMETER);
    for (uint8_t b : output) {
        EXPECT_EQ(b, 0xEE);
    }
}

// ---------------------------------------------------------------------------------------
// 1007

// The conversion stated as "each missing colour is the mean of the nearest neighbours
// that carry it": orthogonal neighbours first, diagonal ones when no orthogonal
// neighbour has the colour, only those inside the image. This is the rule set of the
// conversion written another way, so it checks interior, edges and corners alike.
std::vector<uint8_t> ReferenceBayer(const std::vector<uint16_t>& samples, int width, int height) {
    auto colour = [](int x, int y) {
        return (x % 2 == 0 && y % 2 == 0) ? 0 : (x % 2 == 1 && y % 2 == 1) ? 2 : 1;
    };
    const int orthogonal[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    const int diagonal[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    auto mean = [&](int x, int y, int wanted, const int(*offsets)[2]) -> std::optional<uint32_t> {
        uint32_t sum = 0;
        uint32_t count = 0;
        bool carried = false;  // some neighbour in this direction has the colour
        for (int i = 0; i < 4; ++i) {
            const int nx = x + offsets[i][0];
            const int ny = y + offsets[i][1];
            // Colours repeat every two pixels, so this holds outside the image as well.
            if (colour((nx + 2) % 2, (ny + 2) % 2) != wanted) {
                continue;
            }
            carried = true;
            if (nx >= 0 && ny >= 0 && nx < width && ny < height) {
                sum += samples[size_t(ny) * width + nx];
                ++count;
            }
        }
        if (!carried) {
            return std::nullopt;
        }
        EXPECT_GT(count, 0u);
        return count == 0 ? 0 : sum / count;
    };
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                uint32_t value;
                if (colour(x, y) == channel) {
                    value = samples[size_t(y) * width + x];
                } else {
                    const std::optional<uint32_t> nearest = mean(x, y, channel, orthogonal);
                    value = nearest ? *nearest : mean(x, y, channel, diagonal).value();
                }
                out.push_back(static_cast<uint8_t>(value >> 4));
            }
        }
    }
    return out;
}

struct BAYER_RESULT {
    int32_t status;
    std::vector<uint8_t> pixels;
};

BAYER_RESULT ConvertBayer(const std::vector<uint16_t>& samples, uint32_t width, uint32_t height) {
    EXACT_BUFFER source(samples.size() * 2);
    if (!samples.empty()) {
        std::memcpy(source.data(), samples.data(), source.size);
    }
    EXACT_BUFFER output(size_t(width) * height * 3);
    CF_CONVERT_BAYER_REQUEST request{};
    request.type = CF_CONVERT_BAYER;
    request.pixelFormat = kBayerConversionFormat;
    request.width = width;
    request.height = height;
    request.source = source.data();
    BAYER_RESULT result;
    result.status = CFConvertBayer(request, source.size, output.data(), output.size);
    result.pixels.assign(output.data(), output.data() + output.size);
    return result;
}

TEST(BayerTest, MatchesTheNeighbourRulesEverywhere) {
    // From 10 columns on, interior rows run four pixel pairs at a time; 12, 20 and 26 leave
    // pairs for the plain loop after the vector steps.
    const uint32_t sizes[][2] = {{2, 2},   {4, 2},  {2, 4},  {6, 4},  {8, 6},
                                 {10, 10}, {12, 4}, {20, 6}, {26, 8}, {34, 6}};
    for (const auto& size : sizes) {
        for (const uint16_t mask : {uint16_t(0x0FFF), uint16_t(0xFFFF)}) {
            std::mt19937 random(size[0] * 100 + size[1]);
            std::vector<uint16_t> samples(size_t(size[0]) * size[1]);
            for (uint16_t& s : samples) {
                s = static_cast<uint16_t>(random() & mask);
            }
            const BAYER_RESULT result = ConvertBayer(samples, size[0], size[1]);
            ASSERT_EQ(result.status, GC_ERR_SUCCESS);
            const std::vector<uint8_t> expected = ReferenceBayer(samples, size[0], size[1]);
            ASSERT_EQ(result.pixels.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(result.pixels[i], expected[i])
                    << size[0] << "x" << size[1] << " mask " << std::hex << mask << std::dec
                    << ": pixel (" << (i / 3) % size[0] << ", " << (i / 3) / size[0] << ") channel "
                    << i % 3;
            }
        }
    }
}

// A 4 x 4 mosaic worked by hand, with values chosen so that the border counts and the
// truncation of the averages show.
TEST(BayerTest, HandWorkedCornersAndEdges) {
    // clang-format off
    const std::vector<uint16_t> samples = {
        0x100, 0x200, 0x300, 0x400,
        0x500, 0x600, 0x700, 0x800,
        0x900, 0xA00, 0xB00, 0xC00,
        0xD00, 0xE00, 0xF00, 0xFF0,
    };
    // clang-format on
    const BAYER_RESULT result = ConvertBayer(samples, 4, 4);
    ASSERT_EQ(result.status, GC_ERR_SUCCESS);
    auto pixel = [&](int x, int y) {
        const uint8_t* p = result.pixels.data() + (y * 4 + x) * 3;
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // (0, 0), channel 0: green from right and below, channel 2 from below-right.
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{0x10, (0x200 + 0x500) / 2 >> 4, 0x60}));
    // (3, 0), green on an even row at the right edge: channel 0 from the left only,
    // channel 2 from below only.
    EXPECT_EQ(pixel(3, 0), (std::vector<int>{0x30, 0x40, 0x80}));
    // (0, 1), green on an odd row at the left edge: channel 0 from above and below,
    // channel 2 from the right only.
    EXPECT_EQ(pixel(0, 1), (std::vector<int>{(0x100 + 0x900) / 2 >> 4, 0x50, 0x60}));
    // (2, 0), channel 0 on the top edge: green from left, right, below (three);
    // channel 2 from the two lower diagonals.
    EXPECT_EQ(pixel(2, 0),
              (std::vector<int>{0x30, (0x200 + 0x400 + 0x700) / 3 >> 4, (0x600 + 0x800) / 2 >> 4}));
    // (3, 3), channel 2 in the far corner: green from left and above, channel 0 from
    // above-left.
    EXPECT_EQ(pixel(3, 3), (std::vector<int>{0xB0, (0xF00 + 0xC00) / 2 >> 4, 0xFF}));
    // (1, 1), channel 2 inside: all four of each.
    EXPECT_EQ(pixel(1, 1), (std::vector<int>{(0x100 + 0x300 + 0x900 + 0xB00) / 4 >> 4,
                                             (0x500 + 0x700 + 0x200 + 0xA00) / 4 >> 4, 0x60}));
}

TEST(BayerTest, RefusesOtherFormatsAndOddSizesWithoutTrace) {
    testsupport::CTraceCapture trace;
    struct CASE {
        uint32_t format;
        uint32_t width;
        uint32_t height;
    };
    const CASE cases[] = {
        {kBayerConversionFormat, 3, 2},
        {kBayerConversionFormat, 2, 3},
        {kBayerConversionFormat, 1, 1},
        {0x01100010, 4, 4},  // BayerGR12 as the camera sends it: not this request's format
        {0x01080001, 4, 4},
    };
    for (const CASE& c : cases) {
        std::vector<uint8_t> source(64), output(64, 0xEE);
        CF_CONVERT_BAYER_REQUEST request{};
        request.type = CF_CONVERT_BAYER;
        request.pixelFormat = c.format;
        request.width = c.width;
        request.height = c.height;
        request.source = source.data();
        EXPECT_EQ(CFConvertBayer(request, source.size(), output.data(), output.size()),
                  GC_ERR_INVALID_PARAMETER)
            << std::hex << c.format << std::dec << " " << c.width << "x" << c.height;
        EXPECT_EQ(output, std::vector<uint8_t>(64, 0xEE));
    }
    EXPECT_TRUE(trace.Lines().empty());
}

TEST(BayerTest, RefusesShortBuffersAndMissingPointers) {
    std::vector<uint8_t> source(2 * 4 * 2), output(3 * 4 * 2);
    CF_CONVERT_BAYER_REQUEST request{};
    request.type = CF_CONVERT_BAYER;
    request.pixelFormat = kBayerConversionFormat;
    request.width = 4;
    request.height = 2;
    request.source = source.data();
    EXPECT_EQ(CFConvertBayer(request, source.size() - 1, output.data(), output.size()),
              GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(CFConvertBayer(request, source.size(), output.data(), output.size() - 1),
              GC_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(CFConvertBayer(request, source.size(), nullptr, kSizeUnknown),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(CFConvertBayer(request, kSizeUnknown, output.data(), kSizeUnknown), GC_ERR_SUCCESS);

    // An image too large to address is refused, not wrapped.
    request.width = 0xFFFFFFFE;
    request.height = 0xFFFFFFFE;
    EXPECT_EQ(CFConvertBayer(request, kSizeUnknown, output.data(), kSizeUnknown),
              GC_ERR_INVALID_PARAMETER);

    request.source = nullptr;
    request.width = 4;
    request.height = 2;
    EXPECT_EQ(CFConvertBayer(request, kSizeUnknown, output.data(), kSizeUnknown),
              GC_ERR_INVALID_PARAMETER);
    request.width = 0;  // an empty image needs nothing
    EXPECT_EQ(CFConvertBayer(request, 0, nullptr, 0), GC_ERR_SUCCESS);
}

}  // namespace
