/*
 * Portix features by name: a camera's GenICam features (Width, PixelFormat, ExposureTime,
 * AcquisitionStart...) read, written and run from C, without a GenICam parser of the
 * client's own. Portix_FeatureOpen loads the camera's description file (the device's first
 * URL: camera memory, or a file under GENICAM_ROOT; zipped or plain) into the library's node
 * map, connected to the device's register port.
 *
 *     FEATURE_HANDLE features;
 *     Portix_FeatureOpen(device, &features);
 *     Portix_FeatureSetInteger(features, "Width", 640);
 *     Portix_FeatureExecute(features, "AcquisitionStart");
 *     Portix_FeatureClose(features);
 *
 * Every function returns a GC_ERROR status (Portix.h):
 *   GC_ERR_INVALID_HANDLE     a null, closed or foreign feature handle, or its device closed;
 *   GC_ERR_INVALID_ID         no feature of that name (or the name is null);
 *   GC_ERR_INVALID_PARAMETER  the feature is of another type, the value is out of its range
 *                             or off its increment, the text does not parse, a null pointer;
 *   GC_ERR_ACCESS_DENIED      the feature cannot be read or written now (read-only,
 *                             write-only, not available, or the camera refused the write);
 *   GC_ERR_INVALID_BUFFER_SIZE a text buffer too small: *size then holds the size needed;
 *   GC_ERR_TIMEOUT            the camera did not answer;
 *   GC_ERR_INVALID_FILENAME, GC_ERR_FILE_IO, GC_ERR_ERROR  the description file could not be
 *                             found, read or used (Portix_FeatureOpen).
 * A failure also records a report: Portix_GetLastError gives its code (PORTIX_FEATURE_ERROR)
 * and Portix_GetLastErrorInfo names the feature and the function; the node map's own text
 * ("Value 4000 must be <= 640 ...") comes from Portix_FeatureGetLastErrorText. A success
 * clears the last code.
 *
 * Texts (Portix_FeatureGetString, Portix_FeatureEnumEntries, Portix_FeatureGetLastErrorText)
 * use the flat interface's size rule: *size in is the capacity of buffer; out, the bytes the
 * result takes with its terminator; a smaller capacity gives GC_ERR_INVALID_BUFFER_SIZE and
 * writes nothing to buffer, so *size = 0 asks for the size. Nothing is written past *size.
 *
 * Ownership: the feature handle belongs to the client (Portix_FeatureClose); it borrows the
 * device handle, which must stay open while the handle is used (after DevClose every call
 * but Portix_FeatureClose gives GC_ERR_INVALID_HANDLE). Threads: any thread may call; the
 * calls on one feature handle are serialised.
 */
#ifndef PORTIX_API_PORTIXFEATURE_H
#define PORTIX_API_PORTIXFEATURE_H

#include <stdint.h>

#include "portix/api/Portix.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* FEATURE_HANDLE; /* a camera's features (Portix_FeatureOpen) */

/* The code that Portix_GetLastError reports after a failed feature call. */
#define PORTIX_FEATURE_ERROR 0x80FF0009u

/* Portix_FeatureGetType. */
enum FEATURE_TYPE_LIST {
    FEATURE_TYPE_VALUE = 0, /* a value of no more specific type */
    FEATURE_TYPE_INTEGER = 1,
    FEATURE_TYPE_FLOAT = 2,
    FEATURE_TYPE_STRING = 3,
    FEATURE_TYPE_BOOLEAN = 4,
    FEATURE_TYPE_ENUMERATION = 5,
    FEATURE_TYPE_COMMAND = 6,
    FEATURE_TYPE_REGISTER = 7,
    FEATURE_TYPE_CATEGORY = 8,
    FEATURE_TYPE_OTHER = 9 /* a node that is no feature (a port, an enumeration entry) */
};

/* Portix_FeatureGetAccess: what the feature allows now. */
enum FEATURE_ACCESS_LIST {
    FEATURE_ACCESS_NI = 0, /* not implemented */
    FEATURE_ACCESS_NA = 1, /* not available now */
    FEATURE_ACCESS_WO = 2,
    FEATURE_ACCESS_RO = 3,
    FEATURE_ACCESS_RW = 4
};

/* Loads the description file of an open device (DEVICE_ACCESS_CONTROL or EXCLUSIVE access
 * to write features) into a node map of its own. */
PORTIX_API GC_ERROR Portix_FeatureOpen(DEV_HANDLE hDevice, FEATURE_HANDLE* hFeatures);
PORTIX_API GC_ERROR Portix_FeatureClose(FEATURE_HANDLE hFeatures);

PORTIX_API GC_ERROR Portix_FeatureGetType(FEATURE_HANDLE hFeatures, const char* name,
                                          int32_t* type);
PORTIX_API GC_ERROR Portix_FeatureGetAccess(FEATURE_HANDLE hFeatures, const char* name,
                                            int32_t* access);

/* Integers; an enumeration reads and takes the integer value of its entry. */
PORTIX_API GC_ERROR Portix_FeatureGetInteger(FEATURE_HANDLE hFeatures, const char* name,
                                             int64_t* value);
PORTIX_API GC_ERROR Portix_FeatureSetInteger(FEATURE_HANDLE hFeatures, const char* name,
                                             int64_t value);
/* Floats; an integer feature reads as a float too. */
PORTIX_API GC_ERROR Portix_FeatureGetFloat(FEATURE_HANDLE hFeatures, const char* name,
                                           double* value);
PORTIX_API GC_ERROR Portix_FeatureSetFloat(FEATURE_HANDLE hFeatures, const char* name,
                                           double value);
/* Booleans as 0 or 1; any nonzero value sets true. */
PORTIX_API GC_ERROR Portix_FeatureGetBoolean(FEATURE_HANDLE hFeatures, const char* name,
                                             int32_t* value);
PORTIX_API GC_ERROR Portix_FeatureSetBoolean(FEATURE_HANDLE hFeatures, const char* name,
                                             int32_t value);
/* Any value feature as text: a string's value, an enumeration's entry name ("Mono8"), a
 * number as the node map writes it. Setting parses the text as the feature's type would. */
PORTIX_API GC_ERROR Portix_FeatureGetString(FEATURE_HANDLE hFeatures, const char* name,
                                            char* buffer, uint32_t* size);
PORTIX_API GC_ERROR Portix_FeatureSetString(FEATURE_HANDLE hFeatures, const char* name,
                                            const char* value);
/* Runs a command feature. */
PORTIX_API GC_ERROR Portix_FeatureExecute(FEATURE_HANDLE hFeatures, const char* name);

/* An integer feature's range and increment as the camera states them now. Any of the three
 * pointers may be null. */
PORTIX_API GC_ERROR Portix_FeatureRange(FEATURE_HANDLE hFeatures, const char* name,
                                        int64_t* minimum, int64_t* maximum, int64_t* increment);
/* A float's (or an integer's) range; *increment is 0 when the feature has none. */
PORTIX_API GC_ERROR Portix_FeatureFloatRange(FEATURE_HANDLE hFeatures, const char* name,
                                             double* minimum, double* maximum, double* increment);

/* The entries of an enumeration that are available now, by name, each NUL-terminated and
 * the list closed by one more NUL ("Mono8\0Mono16\0\0"); *count (may be null) receives how
 * many there are. */
PORTIX_API GC_ERROR Portix_FeatureEnumEntries(FEATURE_HANDLE hFeatures, const char* name,
                                              char* buffer, uint32_t* size, uint32_t* count);

/* The node map's text for the calling thread's last failed feature call ("" after a
 * success). */
PORTIX_API GC_ERROR Portix_FeatureGetLastErrorText(char* buffer, uint32_t* size);

#ifdef __cplusplus
}
#endif

#endif /* PORTIX_API_PORTIXFEATURE_H */
