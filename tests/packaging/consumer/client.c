/* A client of the installed libportix, built with pkg-config or find_package(Portix).
 *
 *   client           opens the transport layer, prints its model and the number of buses
 *   client FRAMES    also opens the first camera of a filter bus, grabs FRAMES frames through
 *                    the flat interface (started by the feature AcquisitionStart) and checks
 *                    every Mono8 pixel against the virtual camera's test pattern
 *
 * Exit status 0 only when every step worked and every frame came complete and as expected. */
#include <portix/api/Portix.h>
#include <portix/api/PortixFeature.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define BUFFERS 4
#define CHECK(call)                                                         \
    do {                                                                    \
        GC_ERROR status_ = (call);                                          \
        if (status_ != GC_ERR_SUCCESS) {                                    \
            fprintf(stderr, "client: %s failed with %d\n", #call, status_); \
            return 1;                                                       \
        }                                                                   \
    } while (0)

static uint64_t BufferValue(DS_HANDLE stream, BUFFER_ID id, int32_t cmd) {
    uint64_t value = 0;
    uint32_t size = sizeof value;
    return DSGetBufferInfo(stream, id, cmd, NULL, &value, &size) == GC_ERR_SUCCESS
               ? (size == 4 ? (uint32_t)value : value)
               : 0;
}

/* The virtual camera's Mono8 frame n (block id n + 1) holds x + 2y + 3n at (x, y). */
static int PatternMatches(const uint8_t* pixels, uint64_t width, uint64_t height, uint64_t n) {
    for (uint64_t y = 0; y < height; ++y) {
        for (uint64_t x = 0; x < width; ++x) {
            if (pixels[y * width + x] != (uint8_t)(x + 2 * y + 3 * n)) {
                fprintf(stderr, "client: frame %llu pixel (%llu, %llu) is %u\n",
                        (unsigned long long)n, (unsigned long long)x, (unsigned long long)y,
                        pixels[y * width + x]);
                return 0;
            }
        }
    }
    return 1;
}

static int Grab(DEV_HANDLE device, uint32_t frames) {
    FEATURE_HANDLE features = NULL;
    int64_t payload = 0;
    CHECK(Portix_FeatureOpen(device, &features));
    CHECK(Portix_FeatureSetString(features, "PixelFormat", "Mono8"));
    CHECK(Portix_FeatureGetInteger(features, "PayloadSize", &payload));
    DS_HANDLE stream = NULL;
    CHECK(DevCreateDataStream(device, 0, &stream));
    BUFFER_ID ids[BUFFERS], id = 0;
    for (int i = 0; i < BUFFERS; ++i) {
        void* memory = malloc((size_t)payload);
        CHECK(memory != NULL ? GC_ERR_SUCCESS : GC_ERR_ERROR);
        CHECK(DSAnnounceBuffer(stream, memory, (uint32_t)payload, NULL, &ids[i]));
        CHECK(DSQueueBuffer(stream, ids[i]));
    }
    USER_EVENT_HANDLE wake = Portix_CreateEvent(1, 0);
    EVENT_HANDLE event = NULL;
    CHECK(GCRegisterEvent(stream, EVENT_NEW_BUFFER, wake, &event));
    CHECK(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE));
    CHECK(Portix_FeatureExecute(features, "AcquisitionStart"));
    uint32_t good = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        uint32_t size = sizeof id;
        CHECK(Portix_WaitEvent(wake, 5000));
        CHECK(GCGetEventData(event, &id, &size));
        const uint64_t block = BufferValue(stream, id, BUFFER_INFO_BLOCK_ID);
        good +=
            block > 0 && PatternMatches((const uint8_t*)BufferValue(stream, id, BUFFER_INFO_BASE),
                                        BufferValue(stream, id, BUFFER_INFO_WIDTH),
                                        BufferValue(stream, id, BUFFER_INFO_HEIGHT), block - 1);
        CHECK(DSQueueBuffer(stream, id));
    }
    CHECK(Portix_FeatureExecute(features, "AcquisitionStop"));
    CHECK(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT));
    CHECK(GCUnregisterEvent(event, EVENT_NEW_BUFFER));
    CHECK(Portix_CloseEvent(wake));
    CHECK(DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD));
    for (int i = 0; i < BUFFERS; ++i) {
        void *memory = NULL, *user = NULL;
        CHECK(DSRevokeBuffer(stream, ids[i], &memory, &user));
        free(memory);
    }
    CHECK(Portix_FeatureClose(features));
    printf("frames: %u of %u complete and matching the test pattern\n", good, frames);
    return good == frames ? 0 : 1;
}

/* The first camera on the first filter bus that has one. */
static int GrabFromFirstCamera(TL_HANDLE tl, uint32_t buses, uint32_t frames) {
    for (uint32_t i = 0; i < buses; ++i) {
        char name[512];
        uint32_t size = sizeof name, cameras = 0;
        IF_HANDLE bus = NULL;
        CHECK(TLGetInterfaceName(tl, i, name, &size));
        if (strncmp(name, "Filter\\", 7) != 0) {
            continue;
        }
        CHECK(TLOpenInterface(tl, name, &bus));
        CHECK(TLGetNumDevices(bus, &cameras));
        if (cameras > 0) {
            DEV_HANDLE device = NULL;
            size = sizeof name;
            CHECK(TLGetDeviceName(bus, 0, name, &size));
            printf("camera: %s\n", name);
            CHECK(TLOpenDevice(bus, name, DEVICE_ACCESS_EXCLUSIVE, &device));
            const int failed = Grab(device, frames);
            CHECK(DevClose(device));
            CHECK(TLCloseInterface(bus));
            return failed;
        }
        CHECK(TLCloseInterface(bus));
    }
    fprintf(stderr, "client: no camera on a filter bus (is the capture filter installed?)\n");
    return 1;
}

int main(int argc, char** argv) {
    TL_HANDLE tl = NULL;
    char text[256];
    uint32_t size = sizeof text, buses = 0;
    int32_t type = 0;
    CHECK(TLOpen(&tl));
    CHECK(TLInfo(tl, TL_INFO_MODEL, &type, text, &size));
    CHECK(TLGetNumInterfaces(tl, &buses));
    printf("model: %s\nbuses: %u\n", text, buses);
    const int failed = argc > 1 ? GrabFromFirstCamera(tl, buses, (uint32_t)atoi(argv[1])) : 0;
    CHECK(TLClose(tl));
    return failed;
}
