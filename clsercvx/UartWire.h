// The messages between clserCVX and the serial-bridge server that implements the class
// CVXReg with its interface IUART. One message per call, one answer per message, each a
// SEQPACKET frame of at most platform::kMaxLocalFrame bytes, every number little-endian:
//
//   call:   UART_CALL_HEADER, then
//           CreateInstance: the class id and the interface id, 38 ASCII characters each;
//           WriteUART: datalen UTF-16 units (the text to send);
//           ReadUART: nothing (datalen is the capacity in characters).
//   answer: UART_ANSWER_HEADER, then for ReadUART datalen UTF-16 units (the text received).
//
// Text carries bytes as Latin-1: byte b is the unit b, so every byte value survives.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/LocalServer.h"

namespace clsercvx {

inline constexpr char kCvxRegClsid[] = "{8290C7DB-24BA-4AC5-A4E8-F7141DAA215A}";
inline constexpr char kIUartIid[] = "{15D3E9BF-5D3A-4907-865E-FA9C05A335C7}";
inline constexpr size_t kGuidChars = 38;

// Call results as the component model gives them.
using HRESULT = int32_t;
inline constexpr HRESULT kHrOk = 0;
inline constexpr HRESULT kHrNoInterface = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT kHrFail = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT kHrInvalidArgument = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT kHrClassNotRegistered = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT kHrDisconnected = static_cast<HRESULT>(0x80010108);
inline constexpr HRESULT kHrTimeout = static_cast<HRESULT>(0x8001011F);

enum class EUartCall : uint32_t { CreateInstance = 1, WriteUart = 2, ReadUart = 3 };

struct LE32 {
    uint8_t bytes[4];
    uint32_t Get() const {
        return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
               uint32_t{bytes[3]} << 24;
    }
    void Set(uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
};
static_assert(sizeof(LE32) == 4 && alignof(LE32) == 1);

struct UART_CALL_HEADER {
    LE32 call;     // EUartCall
    LE32 datalen;  // characters
};
static_assert(sizeof(UART_CALL_HEADER) == 8);

struct UART_ANSWER_HEADER {
    LE32 hresult;
    LE32 statuscode;
    LE32 datalen;  // characters that follow
};
static_assert(sizeof(UART_ANSWER_HEADER) == 12);

// The most characters one message carries (the frame limit minus the larger header).
inline constexpr uint32_t kMaxWireChars =
    (platform::kMaxLocalFrame - sizeof(UART_ANSWER_HEADER)) / 2;

struct UART_CALL {
    EUartCall call = EUartCall::ReadUart;
    uint32_t datalen = 0;
    std::u16string data;  // WriteUART
    std::string clsid;    // CreateInstance
    std::string iid;
};

struct UART_ANSWER {
    HRESULT hresult = kHrOk;
    uint32_t statuscode = 0;
    std::u16string data;  // ReadUART
};

// Empty when the call cannot be carried (too long, or ids of the wrong length).
std::vector<uint8_t> EncodeCall(const UART_CALL& call);
// False for anything but a well-formed call.
bool DecodeCall(const std::vector<uint8_t>& frame, UART_CALL& call);
// Empty when the answer is too long to carry.
std::vector<uint8_t> EncodeAnswer(const UART_ANSWER& answer);
bool DecodeAnswer(const std::vector<uint8_t>& frame, UART_ANSWER& answer);

// Bytes as Latin-1 text and back; a unit above 0xFF (not from us) becomes '?'.
std::u16string BytesToLatin1(const uint8_t* bytes, size_t size);
void Latin1ToBytes(const char16_t* text, size_t size, uint8_t* out);

}  // namespace clsercvx
