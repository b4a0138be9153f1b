/*
 * Keeps a process-wide map from handle address to kind, owner and, for some entries, the object
 * itself. Both add functions write entries, the lookups answer from them, and Remove erases one
 * along with those naming it as owner. Each public function takes the one lock itself and rejects
 * null before doing so.
 */
#include "portix/api/HandleTable.h"

#include <iterator>
#include <mutex>
#include <unordered_map>

namespace handles {

namespace {

struct ENTRY {
    Kind kind;
    const void* owner;
    std::shared_ptr<void> object;  // set when the table owns what the handle names
};

std::mutex g_lock;

// Callers hold g_lock for as long as they use the returned map or an iterator into it.
std::unordered_map<const void*, ENTRY>& Table() {
    static auto* table = new std::unordered_map<const void*, ENTRY>();  // outlives static dtors
    return *table;
}

}  // namespace

void Add(const void* handle, Kind kind, const void* owner) {
    if (handle == nullptr) {
        return;
    }
    std::lock_guard guard(g_lock);
    // Adding an address already present replaces its entry, kind and owner included.
    Table()[handle] = ENTRY{kind, owner, nullptr};
}

void AddOwned(std::shared_ptr<void> object, Kind kind) {
    if (object == nullptr) {
        return;
    }
    const void* handle = object.get();
    std::lock_guard guard(g_lock);
    Table()[handle] = ENTRY{kind, nullptr, std::move(object)};
}

std::shared_ptr<void> Share(const void* handle, Kind kind) {
    if (handle == nullptr) {
        return nullptr;
    }
    std::lock_guard guard(g_lock);
    auto& table = Table();
    auto it = table.find(handle);
    // Entries made by Add hold no object, so they give null even when the kind matches.
    return it != table.end() && it->second.kind == kind ? it->second.object : nullptr;
}

bool Remove(const void* handle, Kind kind) {
    if (handle == nullptr) {
        return false;
    }
    std::unique_lock guard(g_lock);
    auto& table = Table();
    auto it = table.find(handle);
    if (it == table.end() || it->second.kind != kind) {
        return false;
    }
    // An owned object is destroyed after the lock is given back: the lock guards the table only.
    std::shared_ptr<void> released = std::move(it->second.object);
    table.erase(it);
    for (auto owned = table.begin(); owned != table.end();) {
        // Erase returns the next valid iterator. AddOwned entries have a null owner, which never
        // equals the non-null handle, so this sweep destroys no owned object under the lock.
        owned = owned->second.owner == handle ? table.erase(owned) : std::next(owned);
    }
    guard.unlock();
    return true;
}

bool Is(const void* handle, Kind kind) {
    Kind found;
    // found is set only when KindOf succeeds, so the order of the && matters.
    return KindOf(handle, &found) && found == kind;
}

bool KindOf(const void* handle, Kind* kind) {
    if (handle == nullptr) {
        return false;
    }
    std::lock_guard guard(g_lock);
    auto& table = Table();
    auto it = table.find(handle);
    if (it == table.end()) {
        return false;
    }
    *kind = it->second.kind;
    return true;
}

}  // namespace handles
