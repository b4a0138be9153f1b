/*
 * A client of the flat interface written in C, using nothing but the public header: it lists
 * the buses and their cameras, opens the first camera it finds (a filter bus first), reads the
 * camera's description file through the URL register, grabs frames into announced buffers
 * through a new-buffer event, reads the stream statistics and closes everything.
 *
 *   capi_grab FRAMES
 *
 * FRAMES 0 skips the grab. Exit status 0 only when every step worked, every frame came complete
 * and (for a grab) the statistics agree. The camera is the virtual camera: its acquisition
 * start and payload size registers are known here.
 */
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "portix/api/Portix.h"

#define ACQUISITION_START 0x00010024u
#define ACQUISITION_STOP 0x00010028u
#define PAYLOAD_SIZE 0x0001001Cu
#define NUM_BUFFERS 8
#define EVENT_WAIT_MS 5000

static int Fail(const char* what, GC_ERROR status) {
    fprintf(stderr, "capi_grab: %s failed with %d\n", what, (int)status);
    return 1;
}

#define CHECK(call)                      \
    do {                                 \
        GC_ERROR status_ = (call);       \
        if (status_ != GC_ERR_SUCCESS) { \
            return Fail(#call, status_); \
        }                                \
    } while (0)

static uint32_t BigEndian(uint32_t value) {
    const uint8_t* b = (const uint8_t*)&value;
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

static GC_ERROR WriteRegister(PORT_HANDLE port, uint64_t address, uint32_t value) {
    uint32_t raw = BigEndian(value);
    uint32_t size = 4;
    return GCWriteData(port, address, &raw, &size);
}

/* Opens the first camera of the first bus that has one; filter buses are tried first. */
static int OpenFirstCamera(TL_HANDLE tl, IF_HANDLE* iface, DEV_HANDLE* device, int* filterBus) {
    uint32_t buses = 0;
    CHECK(TLGetNumInterfaces(tl, &buses));
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i < buses; ++i) {
            char bus[512];
            uint32_t size = sizeof(bus);
            CHECK(TLGetInterfaceName(tl, i, bus, &size));
            const int isFilter = strncmp(bus, "Filter\\", 7) == 0;
            if (isFilter != (pass == 0)) {
                continue;
            }
            printf("bus %u: %s\n", i, bus);
            CHECK(TLOpenInterface(tl, bus, iface));
            uint32_t cameras = 0;
            CHECK(TLGetNumDevices(*iface, &cameras));
            if (cameras > 0) {
                char name[512];
                size = sizeof(name);
                CHECK(TLGetDeviceName(*iface, 0, name, &size));
                printf("camera: %s\n", name);
                CHECK(TLOpenDevice(*iface, name, DEVICE_ACCESS_EXCLUSIVE, device));
                *filterBus = isFilter;
                return 0;
            }
            CHECK(TLCloseInterface(*iface));
        }
    }
    fprintf(stderr, "capi_grab: no camera on any of %u buses\n", buses);
    return 1;
}

/* Reads the description file that the first URL register names ("Local:NAME;ADDR;LENGTH"). */
static int ReadDescriptionFile(DEV_HANDLE device) {
    char url[600];
    uint32_t size = sizeof(url);
    CHECK(GCGetURL(device, url, &size, 1));
    printf("url: %s\n", url);
    const char* first = strchr(url, ';');
    const char* second = first != NULL ? strchr(first + 1, ';') : NULL;
    if (strncmp(url, "Local:", 6) != 0 || second == NULL) {
        fprintf(stderr, "capi_grab: not a local URL\n");
        return 1;
    }
    const uint64_t address = strtoull(first + 1, NULL, 16);
    uint32_t length = (uint32_t)strtoul(second + 1, NULL, 16);
    char* text = malloc(length + 1);
    if (text == NULL) {
        return Fail("malloc", GC_ERR_ERROR);
    }
    GC_ERROR status = GCReadData(device, address, text, &length);
    text[length] = '\0';
    const int ok = status == GC_ERR_SUCCESS &&
                   (strstr(text, "RegisterDescription") != NULL || memcmp(text, "PK", 2) == 0);
    printf("description file: %u bytes\n", length);
    free(text);
    return ok ? 0 : Fail("reading the description file", status);
}

static uint64_t StreamValue(DS_HANDLE stream, int32_t cmd) {
    uint64_t value = 0;
    uint32_t size = sizeof(value);
    int32_t type = 0;
    if (DSGetStreamInfo(stream, cmd, &type, &value, &size) != GC_ERR_SUCCESS) {
        return UINT64_MAX;
    }
    return size == 4 ? (uint32_t)value : value;
}

static int Grab(DEV_HANDLE device, uint32_t frames) {
    DS_HANDLE stream = NULL;
    CHECK(DevCreateDataStream(device, 0, &stream));
    uint32_t payload = 0;
    uint32_t size = 4;
    CHECK(GCReadData(device, PAYLOAD_SIZE, &payload, &size));
    payload = BigEndian(payload);
    printf("payload: %u bytes\n", payload);

    void* memory[NUM_BUFFERS] = {0};
    BUFFER_ID ids[NUM_BUFFERS] = {0};
    for (int i = 0; i < NUM_BUFFERS; ++i) {
        memory[i] = malloc(payload);
        if (memory[i] == NULL) {
            return Fail("malloc", GC_ERR_ERROR);
        }
        CHECK(DSAnnounceBuffer(stream, memory[i], payload, &memory[i], &ids[i]));
        CHECK(DSQueueBuffer(stream, ids[i]));
    }
    USER_EVENT_HANDLE wake = Portix_CreateEvent(1, 0);
    EVENT_HANDLE event = NULL;
    CHECK(GCRegisterEvent(stream, EVENT_NEW_BUFFER, wake, &event));
    CHECK(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE));
    CHECK(WriteRegister(device, ACQUISITION_START, 1));

    uint32_t complete = 0;
    uint32_t incomplete = 0;
    while (complete + incomplete < frames) {
        struct pollfd ready = {Portix_EventFd(wake), POLLIN, 0};
        if (poll(&ready, 1, EVENT_WAIT_MS) != 1) {
            fprintf(stderr, "capi_grab: no buffer for %d ms after %u frames\n", EVENT_WAIT_MS,
                    complete + incomplete);
            break;
        }
        BUFFER_ID id = 0;
        size = sizeof(id);
        const GC_ERROR result = GCGetEventData(event, &id, &size);
        if (result == GC_ERR_SUCCESS) {
            ++complete;
        } else {
            ++incomplete;
        }
        uint64_t width = 0;
        size = sizeof(width);
        if (DSGetBufferInfo(stream, id, BUFFER_INFO_WIDTH, NULL, &width, &size) != GC_ERR_SUCCESS ||
            width == 0) {
            fprintf(stderr, "capi_grab: buffer %lx has no width\n", (unsigned long)id);
            ++incomplete;
        }
        CHECK(DSQueueBuffer(stream, id));
    }

    /* The statistics answer while the stream acquires. */
    const uint64_t delivered = StreamValue(stream, STREAM_INFO_IMAGES_DELIVERED);
    const uint64_t incompleteImages = StreamValue(stream, STREAM_INFO_INCOMPLETE_IMAGES);
    const uint64_t skipped = StreamValue(stream, STREAM_INFO_BLOCK_IDS_SKIPPED);
    CHECK(WriteRegister(device, ACQUISITION_STOP, 1));
    CHECK(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT));
    printf(
        "frames: %u complete, %u incomplete; stream: %llu delivered, %llu incomplete, "
        "%llu skipped\n",
        complete, incomplete, (unsigned long long)delivered, (unsigned long long)incompleteImages,
        (unsigned long long)skipped);

    CHECK(GCUnregisterEvent(event, EVENT_NEW_BUFFER));
    Portix_CloseEvent(wake);
    CHECK(DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD));
    for (int i = 0; i < NUM_BUFFERS; ++i) {
        void* buffer = NULL;
        void* user = NULL;
        CHECK(DSRevokeBuffer(stream, ids[i], &buffer, &user));
        if (buffer != memory[i] || user != &memory[i]) {
            return Fail("revoking gives back the announced buffer", GC_ERR_ERROR);
        }
        free(memory[i]);
    }
    CHECK(DSClose(stream));
    /* The statistics are a copy taken before each wait, so they trail by the last buffer. */
    return complete == frames && incomplete == 0 && incompleteImages == 0 && delivered + 1 >= frames
               ? 0
               : 1;
}

int main(int argc, char** argv) {
    const uint32_t frames = argc > 1 ? (uint32_t)strtoul(argv[1], NULL, 10) : 1000;
    TL_HANDLE tl = NULL;
    IF_HANDLE iface = NULL;
    DEV_HANDLE device = NULL;
    int filterBus = 0;
    CHECK(TLOpen(&tl));
    if (OpenFirstCamera(tl, &iface, &device, &filterBus) != 0) {
        TLClose(tl);
        return 1;
    }
    char vendor[256];
    uint32_t size = sizeof(vendor);
    CHECK(DevGetInfo(device, DEVICE_INFO_VENDOR, NULL, vendor, &size));
    printf("vendor: %s\n", vendor);
    int failed = ReadDescriptionFile(device);
    if (failed == 0 && frames > 0) {
        if (!filterBus) {
            fprintf(stderr, "capi_grab: no filter bus has a camera: cannot grab\n");
            failed = 1;
        } else {
            failed = Grab(device, frames);
        }
    }
    CHECK(DevClose(device));
    CHECK(TLCloseInterface(iface));
    CHECK(TLClose(tl));
    printf("%s\n", failed == 0 ? "ok" : "FAILED");
    return failed;
}
