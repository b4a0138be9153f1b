/* clserCVX: the Camera Link serial functions for the serial (UART) port of a GigE Vision
 * camera. Terminal tools load the library by name; every call goes to the serial-bridge
 * server (cvxreg-server) that serves the camera, over the local socket named by
 * LUMENAR_CVXREG_SOCKET (default: cvxreg.sock in $XDG_RUNTIME_DIR/lumenar). Each call
 * appends its entry to "urt.log" in the current folder.
 *
 * Every function returns 0 for success and -1 for failure. Bytes travel unchanged, zero
 * bytes included. A reference may be used from several threads: its calls run one at a
 * time. The time-out arguments are accepted and not used. */
#ifndef CLSERCVX_CLSERCVX_H
#define CLSERCVX_CLSERCVX_H

#include <stdint.h>

#ifdef __cplusplus
#define CLSERCVX_API extern "C" __attribute__((visibility("default")))
#else
#define CLSERCVX_API __attribute__((visibility("default")))
#endif

/* Opens port serialIndex (only 0 exists); *serialRef is the reference, or null on failure. */
CLSERCVX_API int32_t clSerialInit(uint32_t serialIndex, void** serialRef);

/* Reads what the port has received, at most *bufferSize bytes (0 is refused); *bufferSize
 * becomes the number read, which may be 0. When it is below the capacity a zero byte
 * follows the data; the buffer is never written beyond the capacity. */
CLSERCVX_API int32_t clSerialRead(void* serialRef, char* buffer, uint32_t* bufferSize,
                                  uint32_t serialTimeout);

/* Sends the first *bufferSize bytes of buffer, at most 8191 of them; *bufferSize becomes
 * the number sent. */
CLSERCVX_API int32_t clSerialWrite(void* serialRef, char* buffer, uint32_t* bufferSize,
                                   uint32_t serialTimeout);

/* Ends the reference; using it afterwards, or closing it again, fails. */
CLSERCVX_API int32_t clSerialClose(void* serialRef);

#endif
