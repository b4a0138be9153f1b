// Enumerations and small types shared by the node map's interfaces. The numeric values
// are the ones callers of a GenICam node map rely on (read-write access is 4).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "genicam/GCException.h"

namespace GenApi {

using GenICam::gcstring;
using gcstring_vector = std::vector<std::string>;
using StringList_t = gcstring_vector;

enum EAccessMode {
    NI = 0,  // not implemented
    NA = 1,  // not available now
    WO = 2,  // write only
    RO = 3,  // read only
    RW = 4,  // read and write
    _UndefinedAccesMode = 5,
};

enum EVisibility {
    Beginner = 0,
    Expert = 1,
    Guru = 2,
    Invisible = 3,
    _UndefinedVisibility = 99,
};

enum ECachingMode {
    NoCache = 0,       // every read goes to the port
    WriteThrough = 1,  // a write also updates the cached value
    WriteAround = 2,   // a write drops the cached value; the next read fetches it
    _UndefinedCachingMode = 3,
};

enum EInterfaceType {
    intfIValue = 0,
    intfIBase = 1,
    intfIInteger = 2,
    intfIBoolean = 3,
    intfICommand = 4,
    intfIFloat = 5,
    intfIString = 6,
    intfIRegister = 7,
    intfICategory = 8,
    intfIEnumeration = 9,
    intfIEnumEntry = 10,
    intfIPort = 11,
};

enum ERepresentation {
    Linear = 0,
    Logarithmic = 1,
    Boolean = 2,
    PureNumber = 3,
    HexNumber = 4,
    IPV4Address = 5,
    MACAddress = 6,
    _UndefinedRepresentation = 7,
};

enum EEndianess { BigEndian = 0, LittleEndian = 1 };
enum ESign { Signed = 0, Unsigned = 1 };
enum ESlope { Increasing = 0, Decreasing = 1, Varying = 2, Automatic = 3 };
enum EDisplayNotation { fnAutomatic = 0, fnFixed = 1, fnScientific = 2 };
enum ENameSpace { Custom = 0, Standard = 1 };

// "NI", "NA", "WO", "RO", "RW".
const char* AccessModeName(EAccessMode mode);
const char* VisibilityName(EVisibility visibility);

inline bool IsReadable(EAccessMode mode) {
    return mode == RO || mode == RW;
}
inline bool IsWritable(EAccessMode mode) {
    return mode == WO || mode == RW;
}
inline bool IsImplemented(EAccessMode mode) {
    return mode != NI;
}
inline bool IsAvailable(EAccessMode mode) {
    return mode != NI && mode != NA;
}

// The access a node has when it is reached through another one: the narrower of the two.
EAccessMode CombineAccess(EAccessMode outer, EAccessMode inner);

}  // namespace GenApi
