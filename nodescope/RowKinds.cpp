/*
 * Decides which kind of row shows a feature and converts float values to and from the text of
 * their rows. The node's interface type settles the kind, except for integers, where the feature's
 * name chooses between address, timestamp, quiet and plain rows. The functions keep no state.
 */
#include "nodescope/RowKinds.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace nodescope {
namespace {

constexpr const char* kAddressNames[] = {
    "GevCurrentIPAddress",
    "GevCurrentSubnetMask",
    "GevCurrentDefaultGateway",
    "GevPersistentIPAddress",
    "GevPersistentSubnetMask",
    "GevPersistentDefaultGateway",
    "GevSCDA",
    "PersistentIPAddress",
    "PersistentIPSubnetMask",
    "PersistentIPDefaultGateway",
    "ChannelDestinationIP",
};

constexpr const char* kQuietNames[] = {"GevSCPSPacketSize", "PacketSize", "BinningVertical",
                                       "Binning"};

// The array length N is deduced, so names can be added to the lists without touching a count.
template <size_t N>
bool IsOneOf(const std::string& name, const char* const (&names)[N]) {
    for (const char* candidate : names) {
        if (name == candidate) {
            return true;
        }
    }
    return false;
}

}  // namespace

ERowKind IntegerRowKind(const std::string& name) {
    // Comparing at position 0 is fine for names shorter than three characters: "IP" or an empty
    // name simply does not match.
    if (name.compare(0, 3, "IP_") == 0 || IsOneOf(name, kAddressNames)) {
        return ERowKind::IPAddress;
    }
    if (name == "GevMACAddress") {
        return ERowKind::MACAddress;
    }
    if (IsOneOf(name, kQuietNames)) {
        return ERowKind::IntegerQuiet;
    }
    if (name == "GevTimestampValue") {
        return ERowKind::Timestamp;
    }
    return ERowKind::Integer;
}

ERowKind RowKindOf(GenApi::EInterfaceType type, const std::string& name) {
    switch (type) {
        case GenApi::intfICategory:
            return ERowKind::Category;
        case GenApi::intfIInteger:
            return IntegerRowKind(name);
        case GenApi::intfIFloat:
            return ERowKind::Float;
        case GenApi::intfIEnumeration:
            return ERowKind::Enumeration;
        case GenApi::intfIBoolean:
            return ERowKind::Boolean;
        case GenApi::intfIString:
            return ERowKind::String;
        case GenApi::intfICommand:
            return ERowKind::Command;
        default:
            return ERowKind::None;
    }
}

// to_chars and from_chars: the texts must not depend on the locale a program runs in.
std::string FormatFloat(double value) {
    char text[400];
    // The largest double needs 309 digits before the point, so sign, point and six decimals still
    // fit into 400 characters.
    auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 6);
    if (result.ec == std::errc() && std::isfinite(value)) {
        double back = 0;
        const auto parsed = std::from_chars(text, result.ptr, back);
        // Six decimals are kept only if they read back as the same value: 0.1 gives "0.100000",
        // but 0.0000001 would give "0.000000" and so falls through to the shortest exact form,
        // "1e-07".
        if (parsed.ec == std::errc() && back == value) {
            return std::string(text, result.ptr);
        }
    }
    result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

std::optional<double> ParseFloat(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    const size_t end = text.find_last_not_of(" \t");
    if (begin == std::string::npos) {
        return std::nullopt;
    }
    // from_chars does not accept a leading plus sign, so it is skipped here.
    if (text[begin] == '+') {
        ++begin;
    }
    double value = 0;
    const char* last = text.data() + end + 1;
    const auto result = std::from_chars(text.data() + begin, last, value);
    // The whole trimmed text must be a finite number: " 2.5 " gives 2.5, while "1,5" stops at the
    // comma and is refused, as are "inf" and the overflowing "1e999".
    if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace nodescope
