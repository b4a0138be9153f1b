#include "genicam/Types.h"

namespace GenApi {

const char* AccessModeName(EAccessMode mode) {
    switch (mode) {
        case NI:
            return "NI";
        case NA:
            return "NA";
        case WO:
            return "WO";
        case RO:
            return "RO";
        case RW:
            return "RW";
        default:
            return "(undefined)";
    }
}

const char* VisibilityName(EVisibility visibility) {
    switch (visibility) {
        case Beginner:
            return "Beginner";
        case Expert:
            return "Expert";
        case Guru:
            return "Guru";
        case Invisible:
            return "Invisible";
        default:
            return "(undefined)";
    }
}

EAccessMode CombineAccess(EAccessMode outer, EAccessMode inner) {
    if (outer == NI || inner == NI) {
        return NI;
    }
    if (outer == NA || inner == NA) {
        return NA;
    }
    if (outer == RW) {
        return inner;
    }
    if (inner == RW || inner == outer) {
        return outer;
    }
    return NA;  // one is RO, the other WO: neither reading nor writing works
}

}  // namespace GenApi
