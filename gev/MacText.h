// The text forms of a 6-byte MAC address that the programs show, log and name devices by.
#pragma once

#include <cstdint>
#include <string>

namespace ethframe {

enum class EMacLetters : uint8_t { Upper, Lower };

// Six two-digit hex groups in wire order joined by separator ("00:11:22:AA:BB:CC"); a
// separator of '\0' joins them without one ("001122AABBCC").
std::string FormatMac(const uint8_t* mac, char separator = ':',
                      EMacLetters letters = EMacLetters::Upper);

}  // namespace ethframe
