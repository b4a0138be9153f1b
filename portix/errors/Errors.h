// Maps GigE Vision acknowledge statuses (stored byte-swapped, as read from the
// packet) to printable texts. Each register-access object owns one. Copies own their
// texts; nothing is shared between objects.
#pragma once

#include <array>
#include <memory>

class Errors {
public:
    static constexpr int kSlots = 15;
    static constexpr int kTextSize = 256;

    Errors();
    ~Errors();
    Errors(const Errors& other);
    Errors& operator=(const Errors& other);

    short GetErrorCode(int index) const;
    bool SetErrorCode(int index, short code);
    bool SetErrorMsg(int index, const char* text);
    char* GetErrorMsg(short code);
    bool InsertErrorCode(short code, const char* text);
    bool DeleteErrorCode(short code);
    int GetCount() const { return m_count; }

private:
    static bool ValidIndex(int index) { return index >= 0 && index < kSlots; }

    int m_count = 0;
    std::array<short, kSlots> m_codes;
    std::array<std::unique_ptr<char[]>, kSlots> m_texts;
};
