// The virtual camera's own register map beyond the bootstrap registers: the features its
// description file exposes, the serial bridge windows, the vendor register and where the
// description file lies in camera memory. The description file (VirtualCamera.xml) names the
// same addresses; a test checks that they agree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcam::reg {

constexpr uint32_t kFeatureBase = 0x00010000;
constexpr uint32_t SENSOR_WIDTH = kFeatureBase + 0x00;
constexpr uint32_t SENSOR_HEIGHT = kFeatureBase + 0x04;
constexpr uint32_t WIDTH = kFeatureBase + 0x08;
constexpr uint32_t HEIGHT = kFeatureBase + 0x0C;
constexpr uint32_t OFFSET_X = kFeatureBase + 0x10;
constexpr uint32_t OFFSET_Y = kFeatureBase + 0x14;
constexpr uint32_t PIXEL_FORMAT = kFeatureBase + 0x18;
constexpr uint32_t PAYLOAD_SIZE = kFeatureBase + 0x1C;
constexpr uint32_t ACQUISITION_MODE = kFeatureBase + 0x20;
constexpr uint32_t ACQUISITION_START = kFeatureBase + 0x24;
constexpr uint32_t ACQUISITION_STOP = kFeatureBase + 0x28;
constexpr uint32_t ACQUISITION_FRAME_COUNT = kFeatureBase + 0x2C;
constexpr uint32_t ACQUISITION_FRAME_RATE = kFeatureBase + 0x30;  // millihertz; 0 = no limit
constexpr uint32_t TL_PARAMS_LOCKED = kFeatureBase + 0x34;
constexpr uint32_t GAIN_RAW = kFeatureBase + 0x38;                // tenths of a dB
constexpr uint32_t DEVICE_TEMPERATURE_RAW = kFeatureBase + 0x3C;  // tenths of a degree
constexpr uint32_t BALANCE_RATIO_SELECTOR = kFeatureBase + 0x40;
constexpr uint32_t BALANCE_RATIO_RAW = kFeatureBase + 0x44;  // 3 words, by selector; 1/1000
constexpr uint32_t WHITE_BALANCE_R = kFeatureBase + 0x50;    // 2.14 fixed point
constexpr uint32_t WHITE_BALANCE_G1 = kFeatureBase + 0x54;
constexpr uint32_t WHITE_BALANCE_G2 = kFeatureBase + 0x58;
constexpr uint32_t WHITE_BALANCE_B = kFeatureBase + 0x5C;
constexpr uint32_t EVENT_SELECTOR = kFeatureBase + 0x60;
constexpr uint32_t EVENT_NOTIFICATION = kFeatureBase + 0x64;  // 3 words, by selector
constexpr uint32_t EVENT_TEST_GENERATE = kFeatureBase + 0x70;
constexpr uint32_t EVENT_DATA_TEST_GENERATE = kFeatureBase + 0x74;
constexpr uint32_t ACQUISITION_STATUS = kFeatureBase + 0x78;

constexpr uint32_t kBalanceRatioCount = 3;  // red, green, blue
constexpr uint32_t kEventCount = 3;         // selector entries, see kEventIds

// Event identifiers by EventSelector index: acquisition start, acquisition end, frame end.
constexpr uint16_t kEventIds[kEventCount] = {0x9000, 0x9001, 0x0005};
constexpr uint16_t kTestEventId = 0x9002;
constexpr uint16_t kTestEventDataId = 0x9003;

// Serial bridge: the host writes a message (a little-endian length word, then the bytes) into
// the transmit buffer, polls the receive length and reads that many bytes from the window.
constexpr uint32_t SERIAL_RX_LENGTH = 0x00080000;
constexpr uint32_t SERIAL_RX_DATA = 0x00080004;
constexpr size_t kSerialRxWindowSize = 256;
constexpr uint32_t SERIAL_TX_BUFFER = 0x00080104;
// Length word, prefix, 4097 data bytes and suffix, rounded up to whole words.
constexpr size_t kSerialTxBufferSize = 4104;

// Vendor register written by the IP configuration tool (2 stores the network settings).
constexpr uint32_t VENDOR_SETTINGS = 0xA0001004;

// The description file, plain or zipped, named by the first URL register.
constexpr uint32_t DESCRIPTION_FILE = 0x00100000;
constexpr size_t kMaxDescriptionFileSize = 0x00400000;

}  // namespace vcam::reg
