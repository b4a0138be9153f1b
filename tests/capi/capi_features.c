/*
 * A client of the feature interface written in C, using nothing but the public headers: it
 * opens the first camera it finds, reads Width and its range, sets Width to the smallest
 * width of the range plus one increment and reads it back, lists the pixel formats, runs
 * AcquisitionStart (AcquisitionStatus follows it) and AcquisitionStop and checks that an
 * unknown feature gives GC_ERR_INVALID_ID with the node map's text.
 *
 *   capi_features
 *
 * Exit status 0 only when every step worked; the last line is then "ok".
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "portix/api/Portix.h"
#include "portix/api/PortixFeature.h"

static int Fail(const char* what, GC_ERROR status) {
    char text[512];
    uint32_t size = sizeof(text);
    if (Portix_FeatureGetLastErrorText(text, &size) != GC_ERR_SUCCESS) {
        text[0] = '\0';
    }
    fprintf(stderr, "capi_features: %s failed with %d: %s\n", what, (int)status, text);
    return 1;
}

#define CHECK(call)                      \
    do {                                 \
        GC_ERROR status_ = (call);       \
        if (status_ != GC_ERR_SUCCESS) { \
            return Fail(#call, status_); \
        }                                \
    } while (0)

#define EXPECT(condition)                                               \
    do {                                                                \
        if (!(condition)) {                                             \
            fprintf(stderr, "capi_features: not so: %s\n", #condition); \
            return 1;                                                   \
        }                                                               \
    } while (0)

static int OpenFirstCamera(TL_HANDLE tl, IF_HANDLE* iface, DEV_HANDLE* device) {
    uint32_t buses = 0;
    CHECK(TLGetNumInterfaces(tl, &buses));
    for (uint32_t i = 0; i < buses; ++i) {
        char bus[512];
        uint32_t size = sizeof(bus);
        CHECK(TLGetInterfaceName(tl, i, bus, &size));
        CHECK(TLOpenInterface(tl, bus, iface));
        uint32_t cameras = 0;
        CHECK(TLGetNumDevices(*iface, &cameras));
        if (cameras > 0) {
            char name[512];
            size = sizeof(name);
            CHECK(TLGetDeviceName(*iface, 0, name, &size));
            printf("camera: %s on %s\n", name, bus);
            CHECK(TLOpenDevice(*iface, name, DEVICE_ACCESS_CONTROL, device));
            return 0;
        }
        CHECK(TLCloseInterface(*iface));
    }
    fprintf(stderr, "capi_features: no camera on any of %u buses\n", buses);
    return 1;
}

static int UseFeatures(FEATURE_HANDLE features) {
    int64_t width = 0, minimum = 0, maximum = 0, increment = 0;
    CHECK(Portix_FeatureGetInteger(features, "Width", &width));
    CHECK(Portix_FeatureRange(features, "Width", &minimum, &maximum, &increment));
    printf("Width: %lld [%lld..%lld step %lld]\n", (long long)width, (long long)minimum,
           (long long)maximum, (long long)increment);
    EXPECT(increment > 0 && minimum <= width && width <= maximum);

    const int64_t wanted = minimum + increment;
    CHECK(Portix_FeatureSetInteger(features, "Width", wanted));
    CHECK(Portix_FeatureGetInteger(features, "Width", &width));
    printf("Width set: %lld\n", (long long)width);
    EXPECT(width == wanted);

    char entries[1024];
    uint32_t size = sizeof(entries);
    uint32_t count = 0;
    CHECK(Portix_FeatureEnumEntries(features, "PixelFormat", entries, &size, &count));
    printf("PixelFormat entries: %u\n", count);
    EXPECT(count > 0 && size <= sizeof(entries) && entries[size - 1] == '\0');

    int32_t status = -1;
    CHECK(Portix_FeatureExecute(features, "AcquisitionStart"));
    CHECK(Portix_FeatureGetBoolean(features, "AcquisitionStatus", &status));
    printf("AcquisitionStatus after AcquisitionStart: %d\n", (int)status);
    EXPECT(status == 1);
    CHECK(Portix_FeatureExecute(features, "AcquisitionStop"));

    EXPECT(Portix_FeatureGetInteger(features, "NoSuchFeature", &width) == GC_ERR_INVALID_ID);
    EXPECT(Portix_GetLastError() == PORTIX_FEATURE_ERROR);
    char text[512];
    size = sizeof(text);
    CHECK(Portix_FeatureGetLastErrorText(text, &size));
    printf("unknown feature: %s\n", text);
    EXPECT(strstr(text, "NoSuchFeature") != NULL);
    return 0;
}

int main(void) {
    TL_HANDLE tl = NULL;
    IF_HANDLE iface = NULL;
    DEV_HANDLE device = NULL;
    FEATURE_HANDLE features = NULL;
    CHECK(TLOpen(&tl));
    if (OpenFirstCamera(tl, &iface, &device) != 0) {
        TLClose(tl);
        return 1;
    }
    CHECK(Portix_FeatureOpen(device, &features));
    const int failed = UseFeatures(features);
    CHECK(Portix_FeatureClose(features));
    CHECK(DevClose(device));
    CHECK(TLCloseInterface(iface));
    CHECK(TLClose(tl));
    printf("%s\n", failed == 0 ? "ok" : "FAILED");
    return failed;
}
