/* Status codes returned by every flat-interface function and by CTLC. C-compatible. */
#ifndef PORTIX_GCSTATUS_H
#define PORTIX_GCSTATUS_H

#include <stdint.h>

typedef int32_t GC_ERROR;

enum GC_ERROR_LIST {
    GC_ERR_SUCCESS = 0,
    GC_ERR_INVALID_BUFFER_SIZE = -1,
    GC_ERR_INVALID_HANDLE = -2,
    GC_ERR_INVALID_ID = -3,
    GC_ERR_ACCESS_DENIED = -4,
    GC_ERR_NO_DATA = -5,
    GC_ERR_ERROR = -6,
    GC_ERR_INVALID_PARAMETER = -7,
    GC_ERR_TIMEOUT = -8,
    GC_ERR_INVALID_FILENAME = -9,
    GC_ERR_INVALID_ADDRESS = -10,
    GC_ERR_FILE_IO = -11
};

#endif
