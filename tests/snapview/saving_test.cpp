// Saving a camera window's frame: numbered names, bitmaps with padded rows read back by Qt,
// TIFF files read back with libtiff, re-encoding by extension, and the multi-snapshot
// series with its write-error and free-space stops.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <filesystem>
#include <fstream>

#include "snapview/saving/ImageSave.h"
#include "snapview/saving/MultiSnapshot.h"
#include "tests/snapview/SnapviewTestSupport.h"

namespace snapview {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own and removes it afterwards.
class Saving : public testing::Test {
protected:
    void SetUp() override {
        snapviewtest::Application();
        // The process id and test name keep test programs that run side by side out of each
        // other's files.
        m_dir = fs::temp_directory_path() /
                ("snapview-saving-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a folder of the same name, whose files would upset
        // the checks for files that must not exist.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

    // Returns the first bytes of a file, to tell its real format from its name. A shorter file
    // gives a shorter string and one that cannot be opened gives an empty string, so a comparison
    // fails plainly.
    static std::string Head(const std::string& path, size_t bytes) {
        std::ifstream in(path, std::ios::binary);
        std::string head(bytes, '\0');
        in.read(head.data(), std::streamsize(bytes));
        head.resize(size_t(in.gcount()));
        return head;
    }

    fs::path m_dir;
};

// A picture whose every byte differs, so a misplaced row or pixel shows.
DISPLAY_FRAME Picture(uint32_t width, uint32_t height, uint32_t bitCount) {
    DISPLAY_FRAME picture{width, height, bitCount, {}};
    // Rows are packed without padding. The width is widened to size_t first, so the product is not
    // computed in 32 bits.
    picture.pixels.resize(size_t{width} * height * bitCount / 8);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        // Steps of 7 modulo 256 repeat only after 256 bytes, and the largest picture here has 60
        // (5 x 4 at 24 bits).
        picture.pixels[i] = uint8_t(i * 7 + 3);
    }
    return picture;
}

TEST(NumberedPath, NumberGoesBeforeTheFileNamesExtension) {
    // The number is padded to five digits and goes before the last dot of the file name. A dot in
    // a folder name does not count: "/my.pictures/shot" has no extension, so the number goes at
    // the end.
    const struct {
        const char* path;
        uint32_t number;
        const char* expected;
    } cases[] = {
        {"/img/a.bmp", 1, "/img/a-00001.bmp"},
        {"/img/a.bmp", 12345, "/img/a-12345.bmp"},
        {"shot.tar.tif", 3, "shot.tar-00003.tif"},
        {"/my.pictures/shot", 2, "/my.pictures/shot-00002"},
        {"name", 1, "name-00001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberedPath(c.path, c.number), c.expected) << c.path;
    }
    // The extension comes back in upper case and without its dot, and empty when the file name has
    // none.
    EXPECT_EQ(ExtensionOf("/a/shot.Tiff"), "TIFF");
    EXPECT_EQ(ExtensionOf("/a.b/shot"), "");
}

TEST_F(Saving, BitmapsOfOddWidthsHavePaddedRowsThatQtReads) {
    for (const uint32_t bitCount : {8u, 24u}) {
        // At both depths these widths need one, two and three padding bytes between them. At 24
        // bits, 5 pixels are 15 bytes and need one, 6 are 18 and need two, 3 are 9 and need three.
        for (const uint32_t width : {1u, 3u, 5u, 6u}) {
            const DISPLAY_FRAME picture = Picture(width, 3, bitCount);
            // The same name is written again for each size, so WriteBmp must replace the old file
            // completely; leftover bytes would show in the size check.
            const std::string path = Path("odd.bmp");
            std::string error;
            ASSERT_TRUE(WriteBmp(path, picture, error)) << error;
            // Rounds up to a multiple of 4: 5 pixels at 24 bits are 15 bytes, and (15 + 3) with
            // the low two bits cleared is 16.
            const size_t rowBytes = (size_t{width} * bitCount / 8 + 3) & ~size_t{3};
            // 54 bytes are the two bitmap headers, 14 and 40; an 8-bit file adds a palette of 256
            // entries of 4 bytes.
            const size_t header = 54 + (bitCount == 8 ? 1024 : 0);
            EXPECT_EQ(fs::file_size(path), header + rowBytes * 3) << width;

            QImage image(QString::fromStdString(path));
            ASSERT_FALSE(image.isNull()) << width << " " << bitCount;
            ASSERT_EQ(image.width(), int(width));
            ASSERT_EQ(image.height(), 3);
            for (uint32_t y = 0; y < 3; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    const QRgb pixel = image.pixel(int(x), int(y));
                    // The source has no padding, so the index uses the plain width. Row 0 of the
                    // frame must be the top row of the image, whatever order the file stores.
                    const uint8_t* p = picture.pixels.data() + (y * width + x) * (bitCount / 8);
                    if (bitCount == 8) {
                        // Red and blue both equal the sample, so the palette must map each index
                        // to the same grey.
                        EXPECT_EQ(qRed(pixel), p[0]);
                        EXPECT_EQ(qBlue(pixel), p[0]);
                    } else {
                        // The frame's 24-bit pixels are stored blue, green, red.
                        EXPECT_EQ(qBlue(pixel), p[0]) << x << "," << y;
                        EXPECT_EQ(qGreen(pixel), p[1]);
                        EXPECT_EQ(qRed(pixel), p[2]);
                    }
                }
            }
        }
    }
}

// Lets unique_ptr close the file when an ASSERT leaves the test early. It is not called for a null
// pointer, so a failed TIFFOpen needs no special care.
struct TIFF_CLOSER {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

TEST_F(Saving, TiffHoldsTheSamplesWithTheTagsReadBackByLibtiff) {
    // Both frames are 3 x 2. The 12-bit format arrives already spread over 16 bits, so it has 3 *
    // 2 * 2 = 12 bytes where the 8-bit one has 6.
    const struct {
        uint32_t format;
        uint16_t bits;
        std::vector<uint8_t> samples;
    } cases[] = {
        {pixel_format::kMono8, 8, {1, 2, 3, 4, 5, 6}},
        {pixel_format::kMono12Packed, 16, {0x24, 0x01, 0x63, 0x05, 0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto& c : cases) {
        SAVE_FRAME frame;
        frame.width = 3;
        frame.height = 2;
        frame.pixelFormat = c.format;
        frame.samples = c.samples;
        const std::string path = Path("frame.tif");
        std::string error;
        ASSERT_TRUE(SaveFrameFile(path, frame, error)) << error;

        std::unique_ptr<TIFF, TIFF_CLOSER> tiff(TIFFOpen(path.c_str(), "r"));
        ASSERT_TRUE(tiff);
        uint32_t width = 0, length = 0, rowsPerStrip = 0;
        // TIFFGetField is variadic and writes through these pointers unchecked, so each variable
        // must have the exact type libtiff uses for its tag.
        uint16_t bits = 0, samples = 0, compression = 0, photometric = 0, fill = 0, planar = 0,
                 orientation = 0, unit = 0;
        float xres = 0, yres = 0;
        // Points into memory owned by the open TIFF, so it must not be freed or used after
        // closing.
        char* software = nullptr;
        TIFF* t = tiff.get();
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width), 1);
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length), 1);
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits), 1);
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samples), 1);
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_COMPRESSION, &compression), 1);
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric), 1);
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_FILLORDER, &fill), 1);
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_PLANARCONFIG, &planar), 1);
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation), 1);
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres), 1);
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres), 1);
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit), 1);
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_SOFTWARE, &software), 1);
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip), 1);
        EXPECT_EQ(width, 3u);
        EXPECT_EQ(length, 2u);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(samples, 1);
        // 1 means no compression, which is why the raw strip further down can be compared with the
        // samples byte for byte.
        EXPECT_EQ(compression, 1);
        EXPECT_EQ(photometric, 1);
        EXPECT_EQ(fill, 1);
        EXPECT_EQ(planar, 1);
        EXPECT_EQ(orientation, 1);
        EXPECT_EQ(xres, 72.0f);
        EXPECT_EQ(yres, 72.0f);
        EXPECT_EQ(unit, 2);
        ASSERT_NE(software, nullptr);
        EXPECT_STREQ(software, "KVS-Software");
        EXPECT_EQ(TIFFNumberOfStrips(t), 1u);
        std::vector<uint8_t> strip(c.samples.size());
        // The raw read skips libtiff's decoding and byte swapping, so this compares the bytes as
        // they lie in the file. With a single strip, strip 0 is the whole image.
        ASSERT_EQ(TIFFReadRawStrip(t, 0, strip.data(), tmsize_t(strip.size())),
                  tmsize_t(strip.size()));
        EXPECT_EQ(strip, c.samples);
    }
}

TEST_F(Saving, TiffOfAShortBufferReadsOnlyWhatItHolds) {
    SAVE_FRAME frame;
    frame.width = 4;
    frame.height = 4;
    frame.pixelFormat = pixel_format::kYUV411Packed;  // 1.5 bytes per pixel, written as 16-bit
    // 4 x 4 pixels at 1.5 bytes are 24 bytes, while the file needs 4 * 4 * 2 = 32.
    frame.samples.assign(24, 0xAB);
    std::string error;
    ASSERT_TRUE(WriteSampleTiff(Path("short.tiff"), frame, error)) << error;
    std::unique_ptr<TIFF, TIFF_CLOSER> tiff(TIFFOpen(Path("short.tiff").c_str(), "r"));
    ASSERT_TRUE(tiff);
    std::vector<uint8_t> strip(32);
    // The vector starts out zeroed, so the count of 32 is what proves that the file itself holds
    // the eight zero bytes after the samples.
    ASSERT_EQ(TIFFReadRawStrip(tiff.get(), 0, strip.data(), 32), 32);
    EXPECT_EQ(strip[23], 0xAB);
    EXPECT_EQ(strip[24], 0);
    EXPECT_EQ(strip[31], 0);
}

TEST_F(Saving, OtherExtensionsAreReencodedByQt) {
    SAVE_FRAME frame;
    // Only the picture is filled in, so these formats must be made from it and not from the
    // samples.
    frame.picture = Picture(5, 4, 24);
    std::string error;
    ASSERT_TRUE(SaveFrameFile(Path("shot.png"), frame, error)) << error;
    EXPECT_EQ(Head(Path("shot.png"), 4), "\x89PNG");
    const QImage png(QString::fromStdString(Path("shot.png")));
    ASSERT_EQ(png.size(), QSize(5, 4));
    // The bottom right pixel: (3 * 5 + 4) * 3 + 2 = 59, the last of the 60 bytes and that pixel's
    // red.
    EXPECT_EQ(qRed(png.pixel(4, 3)), frame.picture.pixels[(3 * 5 + 4) * 3 + 2]);

    // JPEG support comes from a Qt plugin that may not be installed. The upper-case extension also
    // checks that case does not matter.
    if (QImageWriter::supportedImageFormats().contains("jpg")) {
        ASSERT_TRUE(SaveFrameFile(Path("shot.JPG"), frame, error)) << error;
        EXPECT_EQ(Head(Path("shot.JPG"), 2), "\xFF\xD8");
    }
    // No writer for the extension: the bitmap stays under that name.
    ASSERT_TRUE(SaveFrameFile(Path("shot.xyz"), frame, error)) << error;
    EXPECT_EQ(Head(Path("shot.xyz"), 2), "BM");
}

TEST_F(Saving, WriteErrorsAreReported) {
    SAVE_FRAME frame;
    // Both the picture and the samples are valid, since the bitmap is made from one and the TIFF
    // from the other. The absent folder is then the only reason to fail.
    frame.picture = Picture(2, 2, 8);
    frame.width = 2;
    frame.height = 2;
    frame.pixelFormat = pixel_format::kMono8;
    frame.samples.assign(4, 1);
    std::string error;
    EXPECT_FALSE(SaveFrameFile(Path("missing/shot.bmp"), frame, error));
    EXPECT_NE(error.find("missing/shot.bmp"), std::string::npos) << error;
    // Cleared so that the second message must come from the TIFF writer.
    error.clear();
    EXPECT_FALSE(SaveFrameFile(Path("missing/shot.tif"), frame, error));
    EXPECT_NE(error.find("missing/shot.tif"), std::string::npos) << error;
}

FreeSpaceQuery Disk(std::vector<std::optional<uint64_t>> answers) {
    auto shared = std::make_shared<std::vector<std::optional<uint64_t>>>(std::move(answers));
    auto next = std::make_shared<size_t>(0);
    return [shared, next](const std::string&) {
        const size_t i = std::min(*next, shared->size() - 1);
        ++*next;
        return (*shared)[i];
    };
}

TEST_F(Saving, ThreeFrameSeriesWritesThreeNumberedFilesAndStops) {
    SAVE_FRAME frame;
    frame.picture = Picture(3, 2, 24);
    // Active, the base path, three frames wanted and none saved so far.
    MULTI_SNAPSHOT_STATE state{true, Path("a.bmp"), 3, 0};
    const FrameSaver save = [&frame](const std::string& path, std::string& error) {
        return SaveFrameFile(path, frame, error);
    };
    std::string error;
    const FreeSpaceQuery disk = Disk({uint64_t{1} << 40});
    EXPECT_EQ(MultiSnapshotStep(state, disk, save, error), ESnapshotStep::Saved);
    EXPECT_EQ(MultiSnapshotStep(state, disk, save, error), ESnapshotStep::Saved);
    EXPECT_EQ(MultiSnapshotStep(state, disk, save, error), ESnapshotStep::Saved);
    // The third save does not end the series. The next step finds the counter at 3, writes
    // nothing, and reports Finished.
    EXPECT_TRUE(state.active);
    EXPECT_EQ(MultiSnapshotStep(state, disk, save, error), ESnapshotStep::Finished);
    EXPECT_FALSE(state.active);
    EXPECT_EQ(state.counter, 3);
    for (const char* name : {"a-00001.bmp", "a-00002.bmp", "a-00003.bmp"}) {
        EXPECT_FALSE(QImage(QString::fromStdString(Path(name))).isNull()) << name;
    }
    EXPECT_FALSE(fs::exists(Path("a-00004.bmp")));
    // The base path only serves to build the numbered names and is not written itself.
    EXPECT_FALSE(fs::exists(Path("a.bmp")));
}

TEST_F(Saving, SeriesStopsWhenTheDiskRunsShort) {
    int saved = 0;
    const FrameSaver save = [&saved](const std::string&, std::string&) {
        ++saved;
        return true;
    };
    std::string error;
    MULTI_SNAPSHOT_STATE state{true, Path("b.bmp"), 300, 0};
    // The margin is exact: 100,000,001 free bytes still allow a save and 100,000,000 do not. The
    // sequence also requires one query per step, as a second one would use up the answers early.
    const FreeSpaceQuery disk = Disk({200'000'000, 100'000'001, 100'000'000});
    EXPECT_EQ(MultiSnapshotStep(state, disk, save, error), ESnapshotStep::Saved);
    EXPECT_EQ(MultiSnapshotStep(state, disk, save, error), ESnapshotStep::Saved);
    EXPECT_EQ(MultiSnapshotStep(state, disk, save, error), ESnapshotStep::DiskFull);
    EXPECT_FALSE(state.active);
    // The step that stops for space saves nothing and leaves the counter at the two files written.
    EXPECT_EQ(state.counter, 2);
    EXPECT_EQ(saved, 2);

    // A volume whose space cannot be found out is not written to.
    MULTI_SNAPSHOT_STATE unknown{true, Path("c.bmp"), 300, 0};
    EXPECT_EQ(MultiSnapshotStep(unknown, Disk({std::nullopt}), save, error),
              ESnapshotStep::DiskFull);
    EXPECT_EQ(unknown.counter, 0);
    EXPECT_EQ(saved, 2);
}

TEST_F(Saving, SeriesStopsAtTheFirstWriteError) {
    SAVE_FRAME frame;
    frame.picture = Picture(3, 2, 8);
    // The folder "gone" is not created, so the first write fails.
    MULTI_SNAPSHOT_STATE state{true, Path("gone/d.bmp"), 10, 0};
    std::string error;
    const FrameSaver save = [&frame](const std::string& path, std::string& text) {
        return SaveFrameFile(path, frame, text);
    };
    EXPECT_EQ(MultiSnapshotStep(state, Disk({uint64_t{1} << 40}), save, error),
              ESnapshotStep::WriteFailed);
    EXPECT_FALSE(state.active);
    // The counter moves on only after a successful save, while the message names the numbered file
    // that was tried.
    EXPECT_EQ(state.counter, 0);
    EXPECT_NE(error.find("gone/d-00001.bmp"), std::string::npos) << error;
}

TEST_F(Saving, VolumeFreeSpaceOfARealFolder) {
    // The file does not exist, only its folder does, so the query must work for a file about to be
    // written.
    const std::optional<uint64_t> space = VolumeFreeSpace()(Path("x.bmp"));
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(*space, 0u);
    // A missing folder gives no value, which a series treats like a full disk.
    EXPECT_FALSE(VolumeFreeSpace()("/no/such/folder/x.bmp").has_value());
}

}  // namespace
}  // namespace snapview
