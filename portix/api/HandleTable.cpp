#include "portix/api/HandleTable.h"

#include <iterator>
#include <mutex>
#include <unordered_map>

namespace handles {

namespace {

struct ENTRY {
    Kind kind;
    const void* owner;
};

std::mutex g_lock;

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
    Table()[handle] = ENTRY{kind, owner};
}

bool Remove(const void* handle, Kind kind) {
    if (handle == nullptr) {
        return false;
    }
    std::lock_guard guard(g_lock);
    auto& table = Table();
    auto it = table.find(handle);
    if (it == table.end() || it->second.kind != kind) {
        return false;
    }
    table.erase(it);
    for (auto owned = table.begin(); owned != table.end();) {
        owned = owned->second.owner == handle ? table.erase(owned) : std::next(owned);
    }
    return true;
}

bool Is(const void* handle, Kind kind) {
    Kind found;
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
