#include "portix/errors/Errors.h"

#include <cstring>

namespace {

struct DefaultEntry {
    unsigned short code;
    const char* text;
};

constexpr DefaultEntry kDefaults[Errors::kSlots] = {
    {0x0180, "GEV_STATUS_NOT_IMPLEMENTED \n\n Error code : 0x8001"},
    {0x0280, "GEV_STATUS_INVALID_PARAMETER \n\n Error code : 0x8002"},
    {0x0380, "GEV_STATUS_INVALID_ADDRESS \n\n Error code : 0x8003"},
    {0x0480, "GEV_STATUS_WRITE_PROTECT \n\n Error code : 0x8004"},
    {0x0580, "GEV_STATUS_BAD_ALIGNMENT \n\n Error code : 0x8005"},
    {0x0680, "GEV_STATUS_ACCESS_DENIED \n\n Error code : 0x8006"},
    {0x0780, "GEV_STATUS_BUSY \n\n Error code : 0x8007"},
    {0x0880, "GEV_STATUS_LOCAL_PROBLEM \n\n Error code : 0x8008"},
    {0x0980, "GEV_STATUS_MSG_MISMATCH \n\n Error code : 0x8009"},
    {0x0A80, "GEV_STATUS_INVALID_PROTOCOL \n\n Error code : 0x800A"},
    {0x0B80, "GEV_STATUS_NO_MSG \n\n Error code : 0x800B"},
    {0x0C80, "GEV_STATUS_PACKET_UNAVAILABLE \n\n Error code : 0x800C"},
    {0x0D80, "GEV_STATUS_DATA_OVERRUN \n\n Error code : 0x800D"},
    {0x0E80, "GEV_STATUS_INVALID_HEADER \n\n Error code : 0x800E"},
    {0xFF8F, "GEV_STATUS_ERROR \n\n Error code : 0x8FFF"},
};

constexpr short kUnusedCode = -3;

}  // namespace

Errors::Errors() {
    m_codes.fill(kUnusedCode);
    for (const DefaultEntry& entry : kDefaults) {
        InsertErrorCode(static_cast<short>(entry.code), entry.text);
    }
}

Errors::~Errors() = default;

Errors::Errors(const Errors& other) {
    *this = other;
}

Errors& Errors::operator=(const Errors& other) {
    if (this == &other) {
        return *this;
    }
    m_count = other.m_count;
    m_codes = other.m_codes;
    for (int i = 0; i < kSlots; ++i) {
        if (other.m_texts[i]) {
            m_texts[i].reset(new char[kTextSize]);
            std::memcpy(m_texts[i].get(), other.m_texts[i].get(), kTextSize);
        } else {
            m_texts[i].reset();
        }
    }
    return *this;
}

short Errors::GetErrorCode(int index) const {
    return ValidIndex(index) ? m_codes[index] : kUnusedCode;
}

bool Errors::SetErrorCode(int index, short code) {
    if (!ValidIndex(index)) {
        return false;
    }
    m_codes[index] = code;
    return true;
}

bool Errors::SetErrorMsg(int index, const char* text) {
    if (!ValidIndex(index) || text == nullptr) {
        return false;
    }
    if (!m_texts[index]) {
        m_texts[index].reset(new char[kTextSize]());
    }
    std::strncpy(m_texts[index].get(), text, kTextSize - 1);
    m_texts[index][kTextSize - 1] = '\0';
    return true;
}

char* Errors::GetErrorMsg(short code) {
    for (int i = 0; i < m_count; ++i) {
        if (m_codes[i] == code) {
            return m_texts[i].get();
        }
    }
    return nullptr;
}

bool Errors::InsertErrorCode(short code, const char* text) {
    for (int i = 0; i < m_count; ++i) {
        if (m_codes[i] == code) {
            return SetErrorMsg(i, text);
        }
    }
    if (m_count >= kSlots) {
        return false;
    }
    m_codes[m_count] = code;
    SetErrorMsg(m_count, text);
    ++m_count;
    return true;
}

bool Errors::DeleteErrorCode(short code) {
    for (int i = 0; i < m_count; ++i) {
        if (m_codes[i] == code) {
            m_codes[i] = 0;
            m_texts[i].reset();
            return true;
        }
    }
    return false;
}
