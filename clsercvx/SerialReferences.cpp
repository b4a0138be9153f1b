/*
 * Maps each handle to a shared reference behind one mutex. Finding hands out a further owner, so
 * an object in use survives its removal, and removing passes the map's own share to the caller.
 */
#include "clsercvx/SerialReferences.h"

#include <map>

namespace clsercvx {

namespace {

std::mutex s_referencesLock;
// By handle: the object's own address, unique while it is in the set.
std::map<void*, std::shared_ptr<SERIAL_REFERENCE>> s_references;

}  // namespace

void* AddReference(std::shared_ptr<SERIAL_REFERENCE> reference) {
    // Read before the move below, which leaves reference empty.
    void* handle = reference.get();
    std::lock_guard<std::mutex> guard(s_referencesLock);
    s_references.emplace(handle, std::move(reference));
    return handle;
}

std::shared_ptr<SERIAL_REFERENCE> FindReference(void* handle) {
    std::lock_guard<std::mutex> guard(s_referencesLock);
    const auto it = s_references.find(handle);
    return it != s_references.end() ? it->second : nullptr;
}

std::shared_ptr<SERIAL_REFERENCE> RemoveReference(void* handle) {
    std::lock_guard<std::mutex> guard(s_referencesLock);
    const auto it = s_references.find(handle);
    if (it == s_references.end()) {
        return nullptr;
    }
    // Moved out first, because erase destroys the entry.
    std::shared_ptr<SERIAL_REFERENCE> reference = std::move(it->second);
    s_references.erase(it);
    return reference;
}

}  // namespace clsercvx
