/* A client of the image requests of DevQueryCustomFeature (portix/api/PortixImage.h), built from
 * the installed headers alone, as C and as C++: unpacks Mono12Packed pixels, builds a bitmap
 * header, draws a Mono8 picture onto a bitmap target, releases the header and converts a Bayer
 * mosaic, checking each result. No camera is needed. Exit status 0 when every check holds. */
#include <portix/api/Portix.h>
#include <portix/api/PortixImage.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

static void Expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "image_client: %s\n", what);
        ++failures;
    }
}

static void Unpack(void) {
    const uint8_t packed[6] = {0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF};
    uint16_t samples[4] = {0, 0, 0, 0};
    uint32_t size = sizeof samples;
    CF_UNPACK_12BIT_REQUEST request = {CF_REQUEST_UNPACK_12BIT, packed, sizeof packed};
    Expect(DevQueryCustomFeature(NULL, &request, sizeof request, samples, &size) == GC_ERR_SUCCESS,
           "1003 fails");
    Expect(size == 8, "1003 writes 4 bytes per 3-byte group");
    Expect(samples[0] == 0x0124 && samples[1] == 0x0563, "1003 unpacks 12 34 56 wrongly");
    Expect(samples[2] == 0x0ABD && samples[3] == 0x0EFC, "1003 unpacks AB CD EF wrongly");
    size = 7;
    Expect(DevQueryCustomFeature(NULL, &request, sizeof request, samples, &size) ==
               GC_ERR_INVALID_BUFFER_SIZE,
           "1003 writes past a 7-byte output");
}

static void BuildDrawRelease(void) {
    CF_BUILD_BITMAP_HEADER_REQUEST build = {CF_REQUEST_BUILD_BITMAP_HEADER, 0x01080001u, 4, 2, 0};
    BITMAP_INFO_BLOCK* block = NULL;
    uint32_t size = sizeof block;
    Expect(DevQueryCustomFeature(NULL, &build, sizeof build, &block, &size) == GC_ERR_SUCCESS &&
               block != NULL && size == sizeof block,
           "1004 gives no block");
    if (block == NULL) {
        return;
    }
    Expect(block->header.biSize == 40 && block->header.biBitCount == 8 &&
               block->header.biHeight == -2 && block->header.biCompression == PORTIX_BI_RGB,
           "1004 header is not a top-down 8-bit bitmap");
    Expect(block->table[4 * 7] == 7 && block->table[4 * 7 + 2] == 7, "1004 table is no ramp");

    const uint8_t pixels[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    CBitmapTarget* target = Portix_CreateBitmapTarget(4, 2, 0);
    CF_DRAW_REQUEST draw = {CF_REQUEST_DRAW, block, target, pixels, 0, 0, 4, 2};
    Expect(DevQueryCustomFeature(NULL, &draw, sizeof draw, NULL, NULL) == GC_ERR_SUCCESS,
           "1006 fails");
    uint32_t width = 0;
    uint32_t height = 0;
    const uint32_t* drawn = Portix_BitmapTargetPixels(target, &width, &height);
    Expect(drawn != NULL && width == 4 && height == 2, "the target has the wrong size");
    if (drawn != NULL) {
        Expect(drawn[1] == 0xFF141414u && drawn[6] == 0xFF464646u, "1006 draws wrong pixels");
    }
    Portix_DestroyBitmapTarget(target);
    Expect(Portix_CreateBitmapTarget(0, 2, 0) == NULL, "an empty target is made");
    Expect(Portix_CreateBitmapTarget(65536, 65536, 0) == NULL, "a 16 GiB target is made");
    Expect(Portix_BitmapTargetPixels(NULL, &width, &height) == NULL, "a null target has pixels");

    CF_RELEASE_BITMAP_HEADER_REQUEST release = {CF_REQUEST_RELEASE_BITMAP_HEADER, block};
    Expect(DevQueryCustomFeature(NULL, &release, sizeof release, NULL, NULL) == GC_ERR_SUCCESS,
           "1005 fails");
}

static void ConvertBayer(void) {
    const uint16_t mosaic[4] = {0x0FF0, 0x0800, 0x0800, 0x0100};
    uint8_t rgb[12];
    uint32_t size = sizeof rgb;
    CF_CONVERT_BAYER_REQUEST convert;
    memset(&convert, 0, sizeof convert);
    convert.type = CF_REQUEST_CONVERT_BAYER;
    convert.pixelFormat = CF_CONVERT_BAYER_PIXEL_FORMAT;
    convert.width = 2;
    convert.height = 2;
    convert.source = mosaic;
    Expect(DevQueryCustomFeature(NULL, &convert, sizeof convert, rgb, &size) == GC_ERR_SUCCESS,
           "1007 fails");
    Expect(size == 12 && rgb[0] == 0xFF && rgb[1] == 0x80 && rgb[2] == 0x10,
           "1007 converts pixel (0, 0) wrongly");
    convert.width = 3;
    Expect(DevQueryCustomFeature(NULL, &convert, sizeof convert, rgb, &size) ==
               GC_ERR_INVALID_PARAMETER,
           "1007 takes an odd width");
}

int main(void) {
    Unpack();
    BuildDrawRelease();
    ConvertBayer();
    printf("image requests: %s\n", failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
