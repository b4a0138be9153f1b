/*
 * Portix: the flat C interface of the transport library.
 *
 * A client opens the transport layer (TLOpen), lists interfaces (buses) and the cameras on
 * one, opens a camera (TLOpenDevice), reads and writes its registers through ports
 * (GCReadData, GCWriteData; the transport layer's own registers through the transport-layer
 * handle), reads the URL of its description file (GCGetURL), creates a data stream
 * (DevCreateDataStream), announces and queues buffers, registers an event that fires for
 * every filled buffer (GCRegisterEvent), starts acquisition and closes everything in reverse
 * order.
 *
 * Every function returns a GC_ERROR status (portix/errors/GCStatus.h): 0 on success, a
 * negative code on failure. Failures also write one line to the debug trace
 * ("CVXPORTIX: ..."; LUMENAR_TRACE=portix:1 sends it to stderr). Richer reports of the library's
 * objects come from Portix_GetLastError / Portix_GetLastErrorInfo.
 *
 * Handles are opaque pointers. A handle that is null, already closed or of the wrong kind
 * gives GC_ERR_INVALID_HANDLE; closing a handle twice is an error, never a double free.
 *
 * Info results (GCInfo, TLGetInterfaceInfo, DevGetInfo, GCGetPortInfo, DSGetBufferInfo,
 * GCGetEventInfo, GCGetEventDataInfo) share one protocol: *size in is the capacity of
 * buffer; a smaller capacity gives GC_ERR_INVALID_BUFFER_SIZE with the needed size in
 * *size, so *size = 0 asks for the size; a null buffer with enough capacity only reports
 * type and size. Nothing is ever written past *size bytes.
 *
 * Events: a client creates an event object with Portix_CreateEvent, hands it to
 * GCRegisterEvent and waits on it with Portix_WaitEvent or by poll()ing the file descriptor of
 * Portix_EventFd (readable while the event is set). Event handles are checked like every other
 * handle: one that Portix_CreateEvent did not hand out, or that was closed, is refused with
 * GC_ERR_INVALID_HANDLE.
 *
 * Threads: transport-layer, interface and device management calls belong to one thread at a
 * time; port reads and writes, buffer queueing and the event functions may come from any
 * thread.
 */
#ifndef PORTIX_API_PORTIX_H
#define PORTIX_API_PORTIX_H

#include <stddef.h>
#include <stdint.h>

#include "portix/errors/GCStatus.h"

#define PORTIX_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Handles ------------------------------------------------------------------------- */

typedef void* TL_HANDLE;         /* the transport layer (TLOpen) */
typedef void* IF_HANDLE;         /* an interface, i.e. a bus (TLOpenInterface) */
typedef void* DEV_HANDLE;        /* an opened camera (TLOpenDevice) */
typedef void* PORT_HANDLE;       /* a transport-layer or device handle used as a register port */
typedef void* DS_HANDLE;         /* a data stream of a device (DevCreateDataStream) */
typedef void* EVENT_HANDLE;      /* a registered event (GCRegisterEvent) */
typedef void* EVENTSRC_HANDLE;   /* what an event listens to: a data stream or a device */
typedef void* USER_EVENT_HANDLE; /* the client's event object (Portix_CreateEvent) */
typedef uintptr_t BUFFER_ID;     /* an announced buffer: its address */

/* ---- Info results -------------------------------------------------------------------- */

enum INFO_DATATYPE_LIST {
    INFO_DATATYPE_STRING = 1,  /* NUL-terminated text; size = length + 1 */
    INFO_DATATYPE_INT32 = 5,   /* stream statistics (DSGetStreamInfo) */
    INFO_DATATYPE_UINT = 6,    /* unsigned integer of 2, 4 or 8 bytes, as the command states */
    INFO_DATATYPE_INT64 = 7,   /* stream statistics (DSGetStreamInfo) */
    INFO_DATATYPE_PTR = 10,    /* a pointer; size = sizeof(void*) */
    INFO_DATATYPE_BUFFER = 11, /* raw bytes */
    INFO_DATATYPE_BOOL8 = 12   /* one byte, 0 or 1 */
};

/* GCInfo and TLInfo (all text). */
enum TL_INFO_CMD_LIST {
    TL_INFO_VENDOR = 0,
    TL_INFO_MODEL = 1,
    TL_INFO_VERSION = 2,
    TL_INFO_TLTYPE = 3,
    TL_INFO_NAME = 4,     /* the library's file name */
    TL_INFO_PATHNAME = 5, /* the full path of the loaded library */
    TL_INFO_DISPLAYNAME = 6
};

/* TLGetInterfaceInfo. */
enum INTERFACE_INFO_CMD_LIST {
    INTERFACE_INFO_ID = 0,  /* the interface name (text) */
    INTERFACE_INFO_MAC = 1, /* 6 bytes of the adapter whose system name is the interface name */
    INTERFACE_INFO_MAC_TEXT = 2, /* the same as "00:30:53:0A:0B:0C" */
    INTERFACE_INFO_DISPLAYNAME = 3
};

/* DevGetInfo and TLGetDeviceInfo. */
enum DEVICE_INFO_CMD_LIST {
    DEVICE_INFO_VERSION = 0,
    DEVICE_INFO_VENDOR = 1,
    DEVICE_INFO_MODEL = 2,
    DEVICE_INFO_TLTYPE = 3,        /* "GigEVision" */
    DEVICE_INFO_IP = 4,            /* 4 bytes, network byte order */
    DEVICE_INFO_IP_TEXT = 5,       /* dotted decimal */
    DEVICE_INFO_MAC_PTR = 6,       /* pointer to 6 bytes, valid until DevClose */
    DEVICE_INFO_MAC_TEXT = 7,      /* "00:30:53:0A:0B:0C" */
    DEVICE_INFO_ACCESS_STATUS = 9, /* a DEVICE_ACCESS value, 4 bytes, as the camera's CCP says */
    /* The access this host holds, a DEVICE_ACCESS value, 4 bytes: DEVICE_ACCESS_CONTROL when
     * opening the device got control privilege, DEVICE_ACCESS_READONLY when another host holds
     * it (writes then fail with GC_ERR_ACCESS_DENIED). */
    DEVICE_INFO_PRIVILEGE_HELD = 1000,
    /* Boolean (1 byte): the camera stopped answering its heartbeat for a whole heartbeat
     * timeout. A lost device fails every access at once with GC_ERR_TIMEOUT; close it. */
    DEVICE_INFO_LOST = 1001
};

/* TLOpenDevice's access; DEVICE_INFO_ACCESS_STATUS answers in the same terms. */
enum DEVICE_ACCESS_LIST {
    DEVICE_ACCESS_UNKNOWN = 0, /* gives up control privilege */
    DEVICE_ACCESS_NONE = 1,    /* opens without touching the privilege register */
    DEVICE_ACCESS_READONLY = 2,
    DEVICE_ACCESS_CONTROL = 3,
    DEVICE_ACCESS_EXCLUSIVE = 4
};

/* GCGetPortInfo. */
enum PORT_INFO_CMD_LIST {
    PORT_INFO_ACCESS_READ = 0,  /* bool, true */
    PORT_INFO_ACCESS_WRITE = 1, /* bool, true */
    PORT_INFO_ACCESS_NA = 2,    /* bool, false */
    PORT_INFO_ACCESS_NI = 3,    /* bool, false */
    PORT_INFO_VENDOR = 5,
    PORT_INFO_MODEL = 6,
    PORT_INFO_VERSION = 8,
    PORT_INFO_PORTNAME = 9,     /* "GrabberPort" or "CameraPort" */
    PORT_INFO_IMPLEMENTED = 10, /* bool, true */
    PORT_INFO_CACHED = 11       /* bool, false */
};

/* DSGetStreamInfo. The value's size (4 or 8) comes back in *size; pass 8 bytes. */
enum STREAM_INFO_CMD_LIST {
    STREAM_INFO_STATE = 0,               /* no value: the result says whether acquiring */
    STREAM_INFO_IS_GRABBING = 1,         /* 4 bytes */
    STREAM_INFO_NUM_DELIVERED = 2,       /* 4 bytes */
    STREAM_INFO_NUM_UNDERRUN = 3,        /* blocks lost for lack of a buffer, 4 bytes */
    STREAM_INFO_PACKET_SIZE_TEST = 1001, /* received test frame size, 8 bytes */
    STREAM_INFO_IMAGES_DELIVERED = 1400,
    STREAM_INFO_ELAPSED_MS = 1401,
    STREAM_INFO_MISSING_MINUS_LATE = 1402,
    STREAM_INFO_BLOCK_IDS_SKIPPED = 1403,
    STREAM_INFO_LATE_PACKETS = 1404,
    STREAM_INFO_MISSING_OUTSTANDING = 1405, /* 8 bytes */
    STREAM_INFO_BLOCK_DURATION_US = 1406,   /* 8 bytes */
    STREAM_INFO_BUFFER_INTERVAL_US = 1407,  /* 8 bytes */
    STREAM_INFO_INCOMPLETE_IMAGES = 1408,
    STREAM_INFO_IMAGES_PER_SECOND = 1409 /* 8 bytes */
};

/* DSGetBufferInfo. */
enum BUFFER_INFO_CMD_LIST {
    BUFFER_INFO_BASE = 0,         /* pointer */
    BUFFER_INFO_SIZE = 1,         /* 4 bytes */
    BUFFER_INFO_USER_PTR = 2,     /* pointer */
    BUFFER_INFO_TIMESTAMP = 3,    /* 8 bytes */
    BUFFER_INFO_BLOCK_ID = 4,     /* 4 bytes */
    BUFFER_INFO_PAYLOAD_TYPE = 7, /* 8 bytes */
    BUFFER_INFO_PIXELFORMAT = 8,  /* 8 bytes */
    BUFFER_INFO_WIDTH = 9,        /* 8 bytes */
    BUFFER_INFO_HEIGHT = 10,      /* 8 bytes */
    BUFFER_INFO_XOFFSET = 11,     /* 4 bytes */
    BUFFER_INFO_YOFFSET = 12,     /* 4 bytes */
    BUFFER_INFO_XPADDING = 13,    /* 4 bytes */
    BUFFER_INFO_YPADDING = 14     /* 4 bytes */
};

/* ---- Acquisition ----------------------------------------------------------------------- */

#define GENTL_INFINITE UINT64_C(0xFFFFFFFFFFFFFFFF) /* DSStartAcquisition: no end */

enum ACQ_START_FLAGS_LIST { ACQ_START_FLAGS_DEFAULT = 0 };
enum ACQ_STOP_FLAGS_LIST { ACQ_STOP_FLAGS_DEFAULT = 0 };
enum ACQ_QUEUE_TYPE_LIST {
    ACQ_QUEUE_INPUT_TO_OUTPUT = 0,
    ACQ_QUEUE_OUTPUT_DISCARD = 1,
    ACQ_QUEUE_ALL_TO_INPUT = 2,
    ACQ_QUEUE_UNQUEUED_TO_INPUT = 3,
    ACQ_QUEUE_ALL_DISCARD = 4
};

/* ---- Events ---------------------------------------------------------------------------- */

enum EVENT_TYPE_LIST {
    EVENT_NEW_BUFFER = 0,  /* source: a data stream; data: the filled buffer's BUFFER_ID */
    EVENT_DEVICE_EVENT = 1 /* source: a device; data: a 559-byte device event record */
};

/* GCGetEventInfo. */
enum EVENT_INFO_CMD_LIST {
    EVENT_INFO_NUM_IN_QUEUE = 0, /* 4 bytes */
    EVENT_INFO_NUM_FIRED = 1     /* 8 bytes: entries ever queued */
};

/* GCGetEventDataInfo, on a device event record. */
enum EVENT_DATA_INFO_CMD_LIST {
    EVENT_DATA_ID = 0,             /* 2 bytes */
    EVENT_DATA_STREAM_CHANNEL = 1, /* 2 bytes */
    EVENT_DATA_BLOCK_ID = 2,       /* 2 bytes */
    EVENT_DATA_TIMESTAMP = 3,      /* 8 bytes as the camera sent them (big-endian) */
    EVENT_DATA_VALUE = 4           /* the event's data bytes */
};

#define PORTIX_DEVICE_EVENT_SIZE 559

/* ---- Custom features (DevQueryCustomFeature) ------------------------------------------ */

enum CUSTOM_FEATURE_REQUEST_LIST {
    CF_REQUEST_IMAGE_BUFFER_SIZE = 1001,
    CF_REQUEST_SEND_UART = 1002,
    CF_REQUEST_UNPACK_12BIT = 1003,
    CF_REQUEST_BUILD_BITMAP_HEADER = 1004,
    CF_REQUEST_RELEASE_BITMAP_HEADER = 1005,
    CF_REQUEST_DRAW = 1006,
    CF_REQUEST_CONVERT_BAYER = 1007
};

#define CF_UART_DATA_SIZE 4097

#pragma pack(push, 1)
/* 1001: output 4 bytes, (bits per pixel x height x width) / 8. */
typedef struct CF_GET_IMAGE_BUFFER_SIZE {
    uint32_t type;
    uint32_t pixelFormat;
    uint32_t width;
    uint32_t height;
} CF_GET_IMAGE_BUFFER_SIZE;

/* 1002: sends prefix, data and suffix to the camera's serial port and collects what it
 * answers for about replyTimeMs (one poll per 50 ms); output: the reply bytes, *size in is
 * the reply capacity, out the bytes received. In hexadecimal mode data holds pairs of hex
 * digits, one byte each. 4112 bytes. */
typedef struct CF_SEND_UART {
    uint32_t type;
    uint8_t prefix;      /* 0: none */
    uint8_t suffix;      /* 0: none */
    uint8_t hexadecimal; /* nonzero: data is hexadecimal text */
    uint8_t data[CF_UART_DATA_SIZE];
    uint32_t dataLength; /* bytes of data used, at most CF_UART_DATA_SIZE */
    uint32_t replyTimeMs;
} CF_SEND_UART;
#pragma pack(pop)

/* ---- Module ---------------------------------------------------------------------------- */

PORTIX_API GC_ERROR GCInfo(TL_HANDLE hTL, int32_t cmd, int32_t* type, void* buffer, uint32_t* size);
/* Always GC_ERR_ERROR: details come from Portix_GetLastErrorInfo and the trace. */
PORTIX_API GC_ERROR GCGetLastError(GC_ERROR* error, char* buffer, uint32_t* size);

/* ---- Transport layer ------------------------------------------------------------------- */

PORTIX_API GC_ERROR TLOpen(TL_HANDLE* hTL);
PORTIX_API GC_ERROR TLClose(TL_HANDLE hTL);
PORTIX_API GC_ERROR TLInfo(TL_HANDLE hTL, int32_t cmd, int32_t* type, void* buffer, uint32_t* size);
/* Rebuilds the list of interfaces (buses). */
PORTIX_API GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* count);
/* *size is the capacity of buffer; it is not written (too small: INVALID_BUFFER_SIZE). */
PORTIX_API GC_ERROR TLGetInterfaceName(TL_HANDLE hTL, uint32_t index, char* buffer, uint32_t* size);
PORTIX_API GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, uint64_t timeout);
PORTIX_API GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char* name, IF_HANDLE* hIface);

/* ---- Interface ------------------------------------------------------------------------- */

PORTIX_API GC_ERROR TLCloseInterface(IF_HANDLE hIface);
PORTIX_API GC_ERROR TLGetInterfaceInfo(IF_HANDLE hIface, int32_t cmd, int32_t* type, void* buffer,
                                       uint32_t* size);
/* Runs a fresh discovery (at least 1.1 s). */
PORTIX_API GC_ERROR TLGetNumDevices(IF_HANDLE hIface, uint32_t* count);
/* Names in ascending byte order, from a discovery younger than 3 s; *size is not written. */
PORTIX_API GC_ERROR TLGetDeviceName(IF_HANDLE hIface, uint32_t index, char* buffer, uint32_t* size);
PORTIX_API GC_ERROR TLUpdateDeviceList(IF_HANDLE hIface, uint64_t timeout);
/* name: as TLGetDeviceName gives it (only its MAC part decides); access: DEVICE_ACCESS. */
PORTIX_API GC_ERROR TLOpenDevice(IF_HANDLE hIface, const char* name, int32_t access,
                                 DEV_HANDLE* hDevice);
/* Items 0 to 5 and 7 come from the camera's discovery answer, without opening it; item 9 reads
 * its privilege register once (GC_ERR_TIMEOUT when the camera does not answer control
 * requests); item 6 opens the camera for a moment. */
PORTIX_API GC_ERROR TLGetDeviceInfo(IF_HANDLE hIface, const char* name, int32_t cmd, int32_t* type,
                                    void* buffer, uint32_t* size);
/* Finds the camera at ip (network byte order) with a discovery sent to that address alone, no
 * broadcast: its device name goes to buffer (*size in: the capacity; out: the name's length
 * + 1; too small: GC_ERR_INVALID_BUFFER_SIZE). The name opens with TLOpenDevice for 3 s
 * without a further discovery. GC_ERR_TIMEOUT when no camera answered within 1.1 s. */
PORTIX_API GC_ERROR Portix_DiscoverDevice(IF_HANDLE hIface, uint32_t ip, char* buffer,
                                          uint32_t* size);

/* ---- Device ---------------------------------------------------------------------------- */

PORTIX_API GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* hPort);
PORTIX_API GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* count);
PORTIX_API GC_ERROR DevCreateDataStream(DEV_HANDLE hDevice, int32_t index, DS_HANDLE* hStream);
/* Closes the device with its data streams; events registered on them stop firing. */
PORTIX_API GC_ERROR DevClose(DEV_HANDLE hDevice);
PORTIX_API GC_ERROR DevGetInfo(DEV_HANDLE hDevice, int32_t cmd, int32_t* type, void* buffer,
                               uint32_t* size);
PORTIX_API GC_ERROR DevQueryCustomFeature(DEV_HANDLE hDevice, const void* request,
                                          uint32_t requestSize, void* output, uint32_t* size);

/* Packet-size negotiation, beyond the transport-layer interface; call it before
 * DevCreateDataStream. Sets the stream channel's destination, then finds the largest packet
 * size from 576 to maxSize (0: the MTU of the bus's interface) whose test packet reaches this
 * host unfragmented (the largest first, then a binary search: a handful of test packets) and
 * writes it to the camera. A camera that fires no test packet at all keeps its packet size:
 * *testPackets is then 0. Either way the next DevCreateDataStream of the channel takes the size
 * without its own packet-size test. *packetSize: the size the camera uses now. Needs control
 * of the camera (GC_ERR_ACCESS_DENIED otherwise). */
PORTIX_API GC_ERROR Portix_NegotiatePacketSize(DEV_HANDLE hDevice, int32_t index, uint32_t maxSize,
                                               uint32_t* packetSize, int32_t* testPackets);
/* The packet-size test of stream channel index as its last set-up (DevCreateDataStream) or
 * negotiation left it, also after a failed set-up: the packet size tested, and the size of the
 * test packet received with its Ethernet, IP and UDP headers (0: none arrived). */
PORTIX_API GC_ERROR Portix_GetPacketSizeTest(DEV_HANDLE hDevice, int32_t index,
                                             uint32_t* packetSize, uint32_t* received);

/* ---- Ports ----------------------------------------------------------------------------- */

/* Register data travels as the camera holds it (big-endian); *size is not changed. */
PORTIX_API GC_ERROR GCReadData(PORT_HANDLE hPort, uint64_t address, void* buffer, uint32_t* size);
PORTIX_API GC_ERROR GCWriteData(PORT_HANDLE hPort, uint64_t address, const void* buffer,
                                uint32_t* size);
/* The description file's URL ("local:...", "file:..."); first: the first URL register. */
PORTIX_API GC_ERROR GCGetURL(PORT_HANDLE hPort, char* buffer, uint32_t* size, int32_t first);
PORTIX_API GC_ERROR GCGetPortInfo(PORT_HANDLE hPort, int32_t cmd, int32_t* type, void* buffer,
                                  uint32_t* size);

/* ---- Data streams ---------------------------------------------------------------------- */

PORTIX_API GC_ERROR DSAnnounceBuffer(DS_HANDLE hStream, void* buffer, uint32_t size,
                                     void* userPointer, BUFFER_ID* id);
PORTIX_API GC_ERROR DSRevokeBuffer(DS_HANDLE hStream, BUFFER_ID id, void** buffer,
                                   void** userPointer);
PORTIX_API GC_ERROR DSQueueBuffer(DS_HANDLE hStream, BUFFER_ID id);
PORTIX_API GC_ERROR DSFlushQueue(DS_HANDLE hStream, int32_t queueType);
PORTIX_API GC_ERROR DSStartAcquisition(DS_HANDLE hStream, int32_t flags, uint64_t count);
PORTIX_API GC_ERROR DSStopAcquisition(DS_HANDLE hStream, int32_t flags);
PORTIX_API GC_ERROR DSGetStreamInfo(DS_HANDLE hStream, int32_t cmd, int32_t* type, void* buffer,
                                    uint32_t* size);
PORTIX_API GC_ERROR DSGetBufferInfo(DS_HANDLE hStream, BUFFER_ID id, int32_t cmd, int32_t* type,
                                    void* buffer, uint32_t* size);
/* Always GC_ERR_ERROR. */
PORTIX_API GC_ERROR DSGetBufferID(DS_HANDLE hStream, uint32_t index, BUFFER_ID* id);
/* Always GC_ERR_SUCCESS: the stream belongs to its device. */
PORTIX_API GC_ERROR DSClose(DS_HANDLE hStream);

/* ---- Events ---------------------------------------------------------------------------- */

PORTIX_API GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEmitter, int32_t kind,
                                    USER_EVENT_HANDLE userEvent, EVENT_HANDLE* hEvent);
PORTIX_API GC_ERROR GCUnregisterEvent(EVENT_HANDLE hEvent, int32_t kind);
/* Takes the oldest entry: the data of a new-buffer event is its BUFFER_ID (sizeof(BUFFER_ID)
 * bytes); the result is the status that came with it. A null buffer peeks. */
PORTIX_API GC_ERROR GCGetEventData(EVENT_HANDLE hEvent, void* buffer, uint32_t* size);
PORTIX_API GC_ERROR GCGetEventDataInfo(EVENT_HANDLE hEvent, const void* data, uint32_t dataSize,
                                       int32_t cmd, int32_t* type, void* buffer, uint32_t* size);
PORTIX_API GC_ERROR GCGetEventInfo(EVENT_HANDLE hEvent, int32_t cmd, int32_t* type, void* buffer,
                                   uint32_t* size);
PORTIX_API GC_ERROR GCEventFlush(EVENT_HANDLE hEvent);

/* ---- The client's event objects --------------------------------------------------------- */

/* A new event (manual reset: stays set until reset or until its queue is emptied), or null. */
PORTIX_API USER_EVENT_HANDLE Portix_CreateEvent(int32_t manualReset, int32_t initialState);
/* Gives the handle back; an event object registered with it keeps the event until it is
 * unregistered. GC_ERR_INVALID_HANDLE for a handle that is not live. */
PORTIX_API GC_ERROR Portix_CloseEvent(USER_EVENT_HANDLE event);
/* A file descriptor that is readable while the event is set (for poll()); -1 for a handle that
 * is not live. */
PORTIX_API int Portix_EventFd(USER_EVENT_HANDLE event);
/* GC_ERR_SUCCESS when set within timeoutMs (0xFFFFFFFF: no limit), else GC_ERR_TIMEOUT. */
PORTIX_API GC_ERROR Portix_WaitEvent(USER_EVENT_HANDLE event, uint32_t timeoutMs);
PORTIX_API GC_ERROR Portix_SetEvent(USER_EVENT_HANDLE event);
PORTIX_API GC_ERROR Portix_ResetEvent(USER_EVENT_HANDLE event);

/* ---- Error reports ---------------------------------------------------------------------- */

/* The code of the newest report; 0 after a success. */
PORTIX_API unsigned long Portix_GetLastError(void);
/* Pops the newest report and formats it into buffer; null when none or it does not fit. */
PORTIX_API char* Portix_GetLastErrorInfo(char* buffer, unsigned long size);
/* The GigE Vision status of the calling thread's last GCReadData or GCWriteData on a device,
 * as the standard numbers it: 0 after a success, 0x8003 when the camera answered "invalid
 * address", 0x8006 "access denied", 0x800B when it did not answer at all, and so on. The GC
 * status of those calls says only success, GC_ERR_ACCESS_DENIED, GC_ERR_TIMEOUT or
 * GC_ERR_INVALID_PARAMETER. */
PORTIX_API uint32_t Portix_GetLastPortStatus(void);

#ifdef __cplusplus
}
#endif

#endif /* PORTIX_API_PORTIX_H */
