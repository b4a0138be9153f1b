/* A client of the installed libportix, built with pkg-config or find_package(Portix): opens the
 * transport layer, prints the library's identity and the buses it sees, and closes it. */
#include <portix/api/Portix.h>
#include <stdio.h>

static int Check(GC_ERROR status, const char* what) {
    if (status != GC_ERR_SUCCESS) {
        fprintf(stderr, "client: %s failed with status %d\n", what, (int)status);
    }
    return status == GC_ERR_SUCCESS;
}

int main(void) {
    TL_HANDLE tl = NULL;
    if (!Check(TLOpen(&tl), "TLOpen")) {
        return 1;
    }
    char text[256];
    uint32_t size = sizeof text;
    int32_t type = 0;
    int ok = Check(TLInfo(tl, TL_INFO_MODEL, &type, text, &size), "TLInfo");
    if (ok) {
        printf("model: %s\n", text);
    }
    uint32_t buses = 0;
    ok = ok && Check(TLGetNumInterfaces(tl, &buses), "TLGetNumInterfaces");
    printf("buses: %u\n", buses);
    ok = Check(TLClose(tl), "TLClose") && ok;
    return ok ? 0 : 1;
}
