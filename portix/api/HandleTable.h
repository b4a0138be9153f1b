// The handles the flat interface has handed out and not yet taken back, with their kinds.
// Every function looks its handle up here, so a null, stale or foreign handle, or one of the
// wrong kind, is refused with GC_ERR_INVALID_HANDLE instead of being dereferenced, and a
// handle closed twice is an error instead of a double free.
//
// Entries may name an owner (a data stream is owned by its device): removing the owner's
// entry removes them too.
//
// The table may also own the object behind a handle (the client's event objects): such an
// object lives until its handle is removed, and longer while a copy from Share is held, so a
// worker that signals a client's event never outlives it.
//
// Threads: one lock guards the table; any thread may look up. The table only knows whether
// a handle is live; keeping an object alive while another thread uses it is the caller's
// business: the application must not close a handle while another thread still uses it.
#pragma once

#include <memory>

namespace handles {

enum class Kind { TransportLayer, Interface, Device, Stream, Event, UserEvent };

void Add(const void* handle, Kind kind, const void* owner = nullptr);
// Adds a handle whose object the table owns; the handle is the object's address.
void AddOwned(std::shared_ptr<void> object, Kind kind);
// The owned object of a live handle of that kind; null otherwise.
std::shared_ptr<void> Share(const void* handle, Kind kind);
// True when the handle was live with that kind (it is then gone, with what it owned).
bool Remove(const void* handle, Kind kind);
bool Is(const void* handle, Kind kind);
// The kind of a live handle; false when it is not live.
bool KindOf(const void* handle, Kind* kind);

}  // namespace handles
