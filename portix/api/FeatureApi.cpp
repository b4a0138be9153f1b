// The C feature interface (PortixFeature.h) over CFeatureMap: handle checks, one lock per
// handle around the node map, and the node map's exceptions turned into GC statuses with a
// report in the error reporter and the node map's text kept per thread.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "portix/api/FeatureMap.h"
#include "portix/api/HandleTable.h"
#include "portix/api/PortixFeature.h"
#include "portix/errors/ErrorReporter.h"
#include "portix/errors/Status.h"

using namespace GenApi;
using portixfeature::CFeatureMap;

// Fail hands the reporter the C header's PORTIX_FEATURE_ERROR; the build stops here if that value
// ever differs from ERR_FEATURE.
static_assert(PORTIX_FEATURE_ERROR == ERR_FEATURE);

namespace {

// Joins two string literals at compile time, so name has to be a literal: FN("Portix_FeatureOpen")
// gives "GenICam::Client::Portix_FeatureOpen".
#define FN(name) "GenICam::Client::" name

// The node map's text of this thread's last failed feature call.
thread_local std::string t_lastErrorText;

// Live feature handles. Lookups hand out shared ownership, so a handle closed on another
// thread meanwhile is freed only when the call using it ends.
std::mutex g_handlesLock;
// The key is the address of the map object, which is also the value the client holds as its
// handle. A handle is only compared with the keys, so an unknown one is never dereferenced.
std::map<const void*, std::shared_ptr<CFeatureMap>> g_handles;

// Returns a copy of the shared pointer, or null when the handle has no entry. The table lock ends
// with this function, so a slow camera transfer on one handle does not hold up lookups of the
// others.
std::shared_ptr<CFeatureMap> Lookup(FEATURE_HANDLE handle) {
    std::lock_guard<std::mutex> lock(g_handlesLock);
    const auto found = g_handles.find(handle);
    return found != g_handles.end() ? found->second : nullptr;
}

// A failure with its status and the words for it.
struct FEATURE_FAILURE {
    // Thrown by the checks below and by the bodies that run inside WithFeature, which catches it
    // first. It does not derive from std::exception, so a handler for that type alone would let it
    // through.
    GC_ERROR status;
    std::string text;
};

// The single way out for failures in this interface, except in Portix_FeatureGetLastErrorText. The
// reporter gets the same PORTIX_FEATURE_ERROR for each of them; what tells them apart is status
// and the text kept for the thread.
GC_ERROR Fail(GC_ERROR status, const std::string& text, const char* feature, const char* function,
              const char* file, int line) {
    t_lastErrorText = text;
    // Open and Close pass no feature name, and WithFeature passes a null one on as it is, so null
    // is tested before the first character is read; such failures are filed under "Features".
    GetErrorReporter().ReportError(feature != nullptr && *feature != '\0' ? feature : "Features",
                                   function, static_cast<uint32_t>(line), PORTIX_FEATURE_ERROR);
    return TraceAndReturn(status, file, line, function);
}

// Wipes what an earlier failure on this thread left, so that a text found after a call belongs to
// that call.
GC_ERROR Succeed() {
    t_lastErrorText.clear();
    GetErrorReporter().ClearError();
    return GC_ERR_SUCCESS;
}

// A macro, so that __FILE__ and __LINE__ name the place of the failure; inside Fail itself they
// would name the same line each time.
#define FAIL(status, text, feature, function) \
    Fail((status), (text), (feature), (function), __FILE__, __LINE__)

// Words for failure texts only, as in "feature 'Gain' is Float, not Integer"; an interface type
// without a case of its own reads as "node".
const char* TypeName(EInterfaceType type) {
    switch (type) {
        case intfIInteger:
            return "Integer";
        case intfIFloat:
            return "Float";
        case intfIString:
            return "String";
        case intfIBoolean:
            return "Boolean";
        case intfIEnumeration:
            return "Enumeration";
        case intfICommand:
            return "Command";
        case intfIRegister:
            return "Register";
        case intfICategory:
            return "Category";
        default:
            return "node";
    }
}

// Translates to the constants of the C header, so clients need not know GenApi's own numbering. A
// type not listed is still a successful answer, FEATURE_TYPE_OTHER.
int32_t FeatureType(EInterfaceType type) {
    switch (type) {
        case intfIValue:
            return FEATURE_TYPE_VALUE;
        case intfIInteger:
            return FEATURE_TYPE_INTEGER;
        case intfIFloat:
            return FEATURE_TYPE_FLOAT;
        case intfIString:
            return FEATURE_TYPE_STRING;
        case intfIBoolean:
            return FEATURE_TYPE_BOOLEAN;
        case intfIEnumeration:
            return FEATURE_TYPE_ENUMERATION;
        case intfICommand:
            return FEATURE_TYPE_COMMAND;
        case intfIRegister:
            return FEATURE_TYPE_REGISTER;
        case intfICategory:
            return FEATURE_TYPE_CATEGORY;
        default:
            return FEATURE_TYPE_OTHER;
    }
}

// Used in failure texts. The default covers NI together with any mode that has no case here.
const char* AccessName(EAccessMode mode) {
    switch (mode) {
        case RW:
            return "RW";
        case RO:
            return "RO";
        case WO:
            return "WO";
        case NA:
            return "NA";
        default:
            return "NI";
    }
}

// The node as the interface T, or a failure naming what it is instead.
template <typename T>
T* As(INode* node, const char* wanted) {
    // The cast asks whether the node offers the interface T, whatever its principal type is; the
    // principal type only supplies the word for the message.
    auto* typed = dynamic_cast<T*>(node);
    if (typed == nullptr) {
        throw FEATURE_FAILURE{GC_ERR_INVALID_PARAMETER,
                              "feature '" + node->GetName() + "' is " +
                                  TypeName(node->GetPrincipalInterfaceType()) + ", not " + wanted};
    }
    // Not null at this point, so callers use the result without a test of their own.
    return typed;
}

// A feature that holds a value (commands and categories hold none).
IValue* ValueOf(INode* node) {
    // In GenApi commands and categories are IValue too, so the first cast alone would accept them;
    // the other two casts sort them out.
    auto* value = dynamic_cast<IValue*>(node);
    if (value == nullptr || dynamic_cast<ICommand*>(node) != nullptr ||
        dynamic_cast<ICategory*>(node) != nullptr) {
        throw FEATURE_FAILURE{GC_ERR_INVALID_PARAMETER,
                              "feature '" + node->GetName() + "' is " +
                                  TypeName(node->GetPrincipalInterfaceType()) +
                                  ", which has no value"};
    }
    return value;
}

// Asks for the access mode at each call because it can change with the state of the camera. RO and
// RW pass; WO, NA and NI end in GC_ERR_ACCESS_DENIED with the mode in the text.
void RequireReadable(INode* node) {
    const EAccessMode mode = node->GetAccessMode();
    if (!IsReadable(mode)) {
        throw FEATURE_FAILURE{GC_ERR_ACCESS_DENIED, "feature '" + node->GetName() +
                                                        "' is not readable now (access " +
                                                        AccessName(mode) + ")"};
    }
}

// The counterpart for writes: WO and RW pass. Portix_FeatureExecute uses it as well, since a
// command is started by writing.
void RequireWritable(INode* node) {
    const EAccessMode mode = node->GetAccessMode();
    if (!IsWritable(mode)) {
        throw FEATURE_FAILURE{GC_ERR_ACCESS_DENIED, "feature '" + node->GetName() +
                                                        "' is not writable now (access " +
                                                        AccessName(mode) + ")"};
    }
}

template <typename T>
void RequireOut(T* pointer) {
    // The bodies that need a result pointer call this first, before any value is read. An unknown
    // feature name is still reported ahead of a null pointer, because WithFeature looks up the
    // node before it runs the body.
    if (pointer == nullptr) {
        throw FEATURE_FAILURE{GC_ERR_INVALID_PARAMETER, "a null pointer for the result"};
    }
}

// Copies text with its terminator under the size rule of the flat interface.
void PutText(const std::string& text, char* buffer, uint32_t* size) {
    RequireOut(size);
    // Widened to 64 bits before the terminator is added, so the sum cannot wrap and the limit test
    // below sees the real length.
    const uint64_t needed = uint64_t{text.size()} + 1;
    if (needed > UINT32_MAX) {
        throw FEATURE_FAILURE{GC_ERR_ERROR, "the text is too long for a 32-bit size"};
    }
    // Read before the next statement overwrites *size, which carries the capacity in and the
    // needed length out.
    const uint32_t capacity = *size;
    *size = static_cast<uint32_t>(needed);
    // By now *size holds the needed length, so the client can allocate and call again. "Mono8"
    // needs 6 bytes: with a capacity of 4 the call fails, *size becomes 6 and the buffer stays
    // untouched.
    if (capacity < needed) {
        throw FEATURE_FAILURE{GC_ERR_INVALID_BUFFER_SIZE,
                              "the buffer holds " + std::to_string(capacity) +
                                  " bytes; the text needs " + std::to_string(needed)};
    }
    // A null buffer with a large enough capacity succeeds and reports only the length. With a
    // capacity of 0 the call fails, yet the length is still reported.
    if (buffer != nullptr) {
        // Copies by length, not up to the first zero byte, because the list from
        // Portix_FeatureEnumEntries has zero bytes inside it.
        std::memcpy(buffer, text.c_str(), static_cast<size_t>(needed));
    }
}

// Runs body(node) on the named feature of a live handle, under the handle's lock, and turns
// what goes wrong into a status.
template <typename F>
GC_ERROR WithFeature(FEATURE_HANDLE handle, const char* name, const char* function, F&& body) {
    // This reference keeps the map, its port and its mutex alive until the function returns, even
    // if Portix_FeatureClose runs meanwhile.
    const std::shared_ptr<CFeatureMap> features = Lookup(handle);
    if (!features) {
        return FAIL(GC_ERR_INVALID_HANDLE, "not an open feature handle", name, function);
    }
    // The map only borrows its device handle, and the client may call DevClose before it closes
    // the features. The test comes before anything that could reach the port.
    if (!handles::Is(features->Device(), handles::Kind::Device)) {
        return FAIL(GC_ERR_INVALID_HANDLE, "the device of these features was closed", name,
                    function);
    }
    if (name == nullptr) {
        return FAIL(GC_ERR_INVALID_ID, "no feature name given", name, function);
    }
    // Declared after features and therefore released before it; in the other order, the last
    // reference could free the mutex while it is still locked.
    std::lock_guard<std::mutex> lock(features->Lock());
    // The port keeps its last failure until told otherwise. Without this, an exception the node
    // map raises by itself would be reported with the status of an earlier call.
    features->Port().ClearFailure();
    try {
        // An unknown name gives null rather than an exception; the throw below brings it into the
        // same path as the other failures.
        INode* node = features->Map().GetNode(name);
        if (node == nullptr) {
            throw FEATURE_FAILURE{GC_ERR_INVALID_ID, std::string("no feature '") + name +
                                                         "' in the camera's description file"};
        }
        // Runs on the calling thread while the lock is held. The bodies return nothing: results go
        // out through the pointers they capture, and failures leave as exceptions.
        body(node);
    } catch (const FEATURE_FAILURE& failure) {
        return FAIL(failure.status, failure.text, name, function);
    } catch (const GenICam::AccessException& failure) {
        // A port failure keeps its own status (the camera timed out, refused the write).
        const GC_ERROR port = features->Port().Failure();
        // Either the port or the node map itself can raise this exception. With GC_ERR_TIMEOUT
        // kept by the port the client gets the timeout; with no port failure it gets
        // GC_ERR_ACCESS_DENIED.
        return FAIL(port != GC_ERR_SUCCESS ? port : GC_ERR_ACCESS_DENIED, failure.GetDescription(),
                    name, function);
    } catch (const GenICam::OutOfRangeException& failure) {
        return FAIL(GC_ERR_INVALID_PARAMETER, failure.GetDescription(), name, function);
    } catch (const GenICam::InvalidArgumentException& failure) {
        return FAIL(GC_ERR_INVALID_PARAMETER, failure.GetDescription(), name, function);
    } catch (const GenICam::GenericException& failure) {
        // The base of the GenICam exceptions above, so it has to follow them: the first matching
        // handler wins. A failed transfer can surface in this form too, hence the second look at
        // the port.
        const GC_ERROR port = features->Port().Failure();
        return FAIL(port != GC_ERR_SUCCESS ? port : GC_ERR_ERROR, failure.GetDescription(), name,
                    function);
    } catch (const std::exception& failure) {
        return FAIL(GC_ERR_ERROR, failure.what(), name, function);
    }
    // Reached only when the body returned normally, as each handler above returns by itself.
    return Succeed();
}

}  // namespace

GC_ERROR Portix_FeatureOpen(DEV_HANDLE hDevice, FEATURE_HANDLE* hFeatures) {
    static const char* kFunction = FN("Portix_FeatureOpen");
    if (hFeatures == nullptr) {
        return FAIL(GC_ERR_INVALID_PARAMETER, "a null pointer for the feature handle", nullptr,
                    kFunction);
    }
    *hFeatures = nullptr;
    // Needs a device that is still open: the map built from it keeps the handle for later
    // transfers.
    if (!handles::Is(hDevice, handles::Kind::Device)) {
        return FAIL(GC_ERR_INVALID_HANDLE, "not an open device handle", nullptr, kFunction);
    }
    GC_ERROR status = GC_ERR_SUCCESS;
    std::string error;
    std::shared_ptr<CFeatureMap> features;
    // Load reports the failures it expects through status and error. Other exceptions must not
    // cross into a C caller; after one of them features is still null, so the test below handles
    // both cases.
    try {
        features = CFeatureMap::Load(hDevice, status, error);
    } catch (const std::exception& failure) {
        status = GC_ERR_ERROR;
        error = failure.what();
    }
    if (!features) {
        return FAIL(status, error, nullptr, kFunction);
    }
    {
        // Taken only for the insertion. Loading talks to the camera and has finished by now, so
        // other handles were not blocked by it.
        std::lock_guard<std::mutex> lock(g_handlesLock);
        // The table's copy is the reference that keeps the map alive once this function has
        // returned.
        g_handles.emplace(features.get(), features);
    }
    *hFeatures = features.get();
    return Succeed();
}

// Does not ask whether the device is still open, so features can be closed after their device.
GC_ERROR Portix_FeatureClose(FEATURE_HANDLE hFeatures) {
    static const char* kFunction = FN("Portix_FeatureClose");
    std::shared_ptr<CFeatureMap> features;
    {
        std::lock_guard<std::mutex> lock(g_handlesLock);
        const auto found = g_handles.find(hFeatures);
        if (found != g_handles.end()) {
            // Moved out so that the map is not destroyed under the table lock. It goes when this
            // function returns, or later when a call on another thread drops its reference.
            features = std::move(found->second);
            g_handles.erase(found);
        }
    }
    // A null handle, or one that was closed before, finds no entry and ends here.
    if (!features) {
        return FAIL(GC_ERR_INVALID_HANDLE, "not an open feature handle", nullptr, kFunction);
    }
    return Succeed();
}

// Asks for no access right, so the type of a feature that cannot be read at the moment is
// available too.
GC_ERROR Portix_FeatureGetType(FEATURE_HANDLE hFeatures, const char* name, int32_t* type) {
    return WithFeature(hFeatures, name, FN("Portix_FeatureGetType"), [&](INode* node) {
        RequireOut(type);
        *type = FeatureType(node->GetPrincipalInterfaceType());
    });
}

GC_ERROR Portix_FeatureGetAccess(FEATURE_HANDLE hFeatures, const char* name, int32_t* access) {
    return WithFeature(hFeatures, name, FN("Portix_FeatureGetAccess"), [&](INode* node) {
        RequireOut(access);
        // NA and NI are answers here, not failures: the call succeeds and tells the client what to
        // expect from a read or write.
        switch (node->GetAccessMode()) {
            case RW:
                *access = FEATURE_ACCESS_RW;
                break;
            case RO:
                *access = FEATURE_ACCESS_RO;
                break;
            case WO:
                *access = FEATURE_ACCESS_WO;
                break;
            case NA:
                *access = FEATURE_ACCESS_NA;
                break;
            default:
                *access = FEATURE_ACCESS_NI;
                break;
        }
    });
}

GC_ERROR Portix_FeatureGetInteger(FEATURE_HANDLE hFeatures, const char* name, int64_t* value) {
    return WithFeature(hFeatures, name, FN("Portix_FeatureGetInteger"), [&](INode* node) {
        RequireOut(value);
        // An enumeration is accepted as an integer and yields the number of its current entry. It
        // has to be tried before As, which would refuse it.
        if (auto* enumeration = dynamic_cast<IEnumeration*>(node)) {
            RequireReadable(node);
            *value = enumeration->GetIntValue();
            return;
        }
        auto* integer = As<IInteger>(node, "Integer");
        RequireReadable(node);
        *value = integer->GetValue();
    });
}

GC_ERROR Portix_FeatureSetInteger(FEATURE_HANDLE hFeatures, const char* name, int64_t value) {
    return WithFeature(hFeatures, name, FN("Portix_FeatureSetInteger"), [&](INode* node) {
        if (auto* enumeration = dynamic_cast<IEnumeration*>(node)) {
            RequireWritable(node);
            // Takes the number of an entry, not its position in the list. If the node map refuses
            // the number, its exception becomes the status in WithFeature.
            enumeration->SetIntValue(value);
            return;
        }
        auto* integer = As<IInteger>(node, "Integer");
        RequireWritable(node);
        // The limits are left to the node map: a value it rejects as out of range comes back as
        // GC_ERR_INVALID_PARAMETER.
        integer->SetValue(value);
    });
}

GC_ERROR Portix_FeatureGetFloat(FEATURE_HANDLE hFeatures, const char* name, double* value) {
    return WithFeature(hFeatures, name, FN("Portix_FeatureGetFloat"), [&](INode* node) {
        RequireOut(value);
        // Integer features can be read as double. Beyond 2^53 the conversion rounds:
        // 9007199254740993 arrives as 9007199254740992.
        if (auto* integer = dynamic_cast<IInteger*>(node)) {
            RequireReadable(node);
            *value = static_cast<double>(integer->GetValue());
            return;
        }
        auto* floating = As<IFloat>(node, "Float");
        RequireReadable(node);
        *value = floating->GetValue();
    });
}

GC_ERROR Portix_FeatureSetFloat(FEATURE_HANDLE hFeatures, const char* name, double value) {
    return WithFeature(hFeatures, name, FN("Portix_FeatureSetFloat"), [&](INode* node) {
        // Unlike Portix_FeatureGetFloat this takes no integer feature; a double would have to be
        // rounded first. Such a feature is set with Portix_FeatureSetInteger.
        auto* floating = As<IFloat>(node, "Float");
        RequireWritable(node);
        floating->SetValue(value);
    });
}

GC_ERROR Portix_FeatureGetBoolean(FEATURE_HANDLE hFeatures, const char* name, int32_t* value) {
    return WithFeature(hFeatures, name, FN("Portix_FeatureGetBoolean"), [&](INode* node) {
        RequireOut(value);
        auto* boolean = As<IBoolean>(node, "Boolean");
        RequireReadable(node);
        *value = boolean->GetValue() ? 1 : 0;
    });
}

GC_ERROR Portix_FeatureSetBoolean(FEATURE_HANDLE hFeatures, const char* name, int32_t value) {
    return WithFeature(hFeatures, name, FN("Portix_FeatureSetBoolean"), [&](INode* node) {
        auto* boolean = As<IBoolean>(node, "Boolean");
        RequireWritable(node);
        // Any value other than 0 means true, so 2 and -1 switch the feature on just as 1 does,
        // while the getter answers only 0 or 1.
        boolean->SetValue(value != 0);
    });
}

GC_ERROR Portix_FeatureGetString(FEATURE_HANDLE hFeatures, const char* name, char* buffer,
                                 uint32_t* size) {
    return WithFeature(hFeatures, name, FN("Portix_FeatureGetString"), [&](INode* node) {
        // PutText makes the same test, but only after ToString; here a null size is refused before
        // the camera is read.
        RequireOut(size);
        IValue* value = ValueOf(node);
        RequireReadable(node);
        PutText(value->ToString(), buffer, size);
    });
}

GC_ERROR Portix_FeatureSetString(FEATURE_HANDLE hFeatures, const char* name, const char* value) {
    return WithFeature(hFeatures, name, FN("Portix_FeatureSetString"), [&](INode* node) {
        // Tested because FromString needs a string to work on; an empty one is passed on and
        // judged by the node map.
        if (value == nullptr) {
            throw FEATURE_FAILURE{GC_ERR_INVALID_PARAMETER, "a null value"};
        }
        IValue* feature = ValueOf(node);
        RequireWritable(node);
        feature->FromString(value);
    });
}

GC_ERROR Portix_FeatureExecute(FEATURE_HANDLE hFeatures, const char* name) {
    return WithFeature(hFeatures, name, FN("Portix_FeatureExecute"), [&](INode* node) {
        auto* command = As<ICommand>(node, "Command");
        RequireWritable(node);
        // Success means that the command was started; this function does not wait for the camera
        // to complete it.
        command->Execute();
    });
}

GC_ERROR Portix_FeatureRange(FEATURE_HANDLE hFeatures, const char* name, int64_t* minimum,
                             int64_t* maximum, int64_t* increment) {
    return WithFeature(hFeatures, name, FN("Portix_FeatureRange"), [&](INode* node) {
        auto* integer = As<IInteger>(node, "Integer");
        RequireReadable(node);
        // All three are read before the first is stored, so a failing read leaves the client's
        // variables as they were. Each result pointer may be null when that number is not wanted.
        const int64_t low = integer->GetMin();
        const int64_t high = integer->GetMax();
        const int64_t step = integer->GetInc();
        if (minimum != nullptr) {
            *minimum = low;
        }
        if (maximum != nullptr) {
            *maximum = high;
        }
        if (increment != nullptr) {
            *increment = step;
        }
    });
}

GC_ERROR Portix_FeatureFloatRange(FEATURE_HANDLE hFeatures, const char* name, double* minimum,
                                  double* maximum, double* increment) {
    return WithFeature(hFeatures, name, FN("Portix_FeatureFloatRange"), [&](INode* node) {
        double low = 0;
        double high = 0;
        double step = 0;
        // Accepts integer features, as Portix_FeatureGetFloat does, and so gives the range for the
        // same features that function can read.
        if (auto* integer = dynamic_cast<IInteger*>(node)) {
            RequireReadable(node);
            low = static_cast<double>(integer->GetMin());
            high = static_cast<double>(integer->GetMax());
            step = static_cast<double>(integer->GetInc());
        } else {
            auto* floating = As<IFloat>(node, "Float");
            RequireReadable(node);
            low = floating->GetMin();
            high = floating->GetMax();
            // A float need not have an increment, and GetInc is asked only when there is one; 0.0
            // tells the client there is none.
            step = floating->HasInc() ? floating->GetInc() : 0.0;
        }
        if (minimum != nullptr) {
            *minimum = low;
        }
        if (maximum != nullptr) {
            *maximum = high;
        }
        if (increment != nullptr) {
            *increment = step;
        }
    });
}

GC_ERROR Portix_FeatureEnumEntries(FEATURE_HANDLE hFeatures, const char* name, char* buffer,
                                   uint32_t* size, uint32_t* count) {
    return WithFeature(hFeatures, name, FN("Portix_FeatureEnumEntries"), [&](INode* node) {
        RequireOut(size);
        auto* enumeration = As<IEnumeration>(node, "Enumeration");
        StringList_t symbolics;
        // No readable check: the names describe the enumeration itself, not its current value.
        enumeration->GetSymbolics(symbolics);
        std::string list;
        for (const auto& symbolic : symbolics) {
            list += symbolic;
            // Ends each name with a zero byte. "Off" and "On" give 4 + 3 bytes, and the closing
            // terminator makes 8; an enumeration without entries gives 1 byte.
            list += '\0';
        }
        // Stored before PutText can throw, so a call with too small a buffer yields the number of
        // names along with the length needed.
        if (count != nullptr) {
            *count = static_cast<uint32_t>(symbolics.size());
        }
        PutText(list, buffer, size);  // its terminator closes the list
    });
}

// Works without FAIL and Succeed, since both would overwrite the text being asked for. A call with
// too small a buffer can therefore be repeated, on the same thread as the failed feature call.
GC_ERROR Portix_FeatureGetLastErrorText(char* buffer, uint32_t* size) {
    if (size == nullptr) {
        return TRACE_RETURN(GC_ERR_INVALID_PARAMETER, FN("Portix_FeatureGetLastErrorText"));
    }
    const uint64_t needed = uint64_t{t_lastErrorText.size()} + 1;
    const uint32_t capacity = *size;
    *size = static_cast<uint32_t>(std::min<uint64_t>(needed, UINT32_MAX));
    // Compares with the full length, not with the clamped one stored in *size, so a text beyond 32
    // bits cannot pass as fitting.
    if (capacity < needed) {
        return TRACE_RETURN(GC_ERR_INVALID_BUFFER_SIZE, FN("Portix_FeatureGetLastErrorText"));
    }
    if (buffer != nullptr) {
        std::memcpy(buffer, t_lastErrorText.c_str(), static_cast<size_t>(needed));
    }
    return GC_ERR_SUCCESS;
}
