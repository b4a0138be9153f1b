/* A Camera Link serial terminal in miniature: loads clserCVX by name, as such tools do,
 * writes a message with every kind of byte to port 0 and reads until the same bytes have
 * come back (the camera's loop-back serial device echoes them). Prints what it did; exit
 * status 0 when the echo matched. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

typedef int32_t (*InitFunction)(uint32_t, void**);
typedef int32_t (*TransferFunction)(void*, char*, uint32_t*, uint32_t);
typedef int32_t (*CloseFunction)(void*);

static double Seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(void) {
    void* library = dlopen("libclserCVX.so", RTLD_NOW);
    if (library == NULL) {
        printf("cannot load libclserCVX.so: %s\n", dlerror());
        return 1;
    }
    InitFunction init = (InitFunction)dlsym(library, "clSerialInit");
    TransferFunction readPort = (TransferFunction)dlsym(library, "clSerialRead");
    TransferFunction writePort = (TransferFunction)dlsym(library, "clSerialWrite");
    CloseFunction closePort = (CloseFunction)dlsym(library, "clSerialClose");
    if (init == NULL || readPort == NULL || writePort == NULL || closePort == NULL) {
        printf("the library lacks a clSerial function\n");
        return 1;
    }
    void* port = NULL;
    if (init(0, &port) != 0) {
        printf("clSerialInit failed\n");
        return 1;
    }
    /* Text, a zero byte and bytes above 0x7F; an odd length, so no word padding hides. */
    static const char message[] = "VORN\r\n\x00\x80\xA9\xFF serial";
    const uint32_t length = sizeof message - 1;
    uint32_t size = length;
    int status = 1;
    if (writePort(port, (char*)message, &size, 100) != 0 || size != length) {
        printf("clSerialWrite failed (%u of %u bytes)\n", size, length);
    } else {
        char echo[64];
        uint32_t got = 0;
        const double deadline = Seconds() + 10.0;
        while (got < length && Seconds() < deadline) {
            uint32_t chunk = (uint32_t)sizeof echo - got;
            if (readPort(port, echo + got, &chunk, 100) != 0) {
                printf("clSerialRead failed\n");
                break;
            }
            got += chunk;
        }
        if (got == length && memcmp(echo, message, length) == 0) {
            printf("echoed %u bytes\n", got);
            status = 0;
        } else {
            printf("echo differs: %u of %u bytes back\n", got, length);
        }
    }
    if (closePort(port) != 0) {
        printf("clSerialClose failed\n");
        status = 1;
    }
    dlclose(library);
    return status;
}
