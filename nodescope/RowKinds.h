// Which row a feature gets, from its interface and, for integers, its name; and the
// texts of float rows. Pure functions, shared by the tree build and the write-back.
#pragma once

#include <optional>
#include <string>

#include "genicam/Types.h"

namespace nodescope {

enum class ERowKind {
    None,  // no row (registers, ports, ...)
    Category,
    IPAddress,
    MACAddress,
    Integer,       // notify on slider release
    IntegerQuiet,  // packet size and binning: no notification on slider release
    Timestamp,
    Float,
    Enumeration,
    Boolean,
    String,
    Command,
};

// Integer names: "IP_" followed by anything, and the listed GigE Vision address
// features, are IP addresses; "GevMACAddress" a MAC address; "GevTimestampValue" a
// timestamp; "GevSCPSPacketSize", "PacketSize", "BinningVertical" and "Binning" integers
// without release notification. Names compare whole and case-sensitively.
ERowKind IntegerRowKind(const std::string& name);
ERowKind RowKindOf(GenApi::EInterfaceType type, const std::string& name);

// A float as its row shows it: "%f" when that reads back as the same number, else the
// shortest text that does (so 4e-7 does not show as 0.000000).
std::string FormatFloat(double value);
// The whole text as a number (spaces around allowed); nothing when it is not one.
std::optional<double> ParseFloat(const std::string& text);

}  // namespace nodescope
