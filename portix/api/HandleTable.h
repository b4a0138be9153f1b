// The handles the flat interface has handed out and not yet taken back, with their kinds.
// Every function looks its handle up here, so a null, stale or foreign handle, or one of the
// wrong kind, is refused with GC_ERR_INVALID_HANDLE instead of being dereferenced, and a
// handle closed twice is an error instead of a double free.
//
// Entries may name an owner (a data stream is owned by its device): removing the owner's
// entry removes them too.
//
// Threads: one lock guards the table; any thread may look up. The table only knows whether
// a handle is live; keeping an object alive while another thread uses it is the caller's
// business (the application serializes closing against use, as it always had to).
#pragma once

namespace handles {

enum class Kind { TransportLayer, Interface, Device, Stream, Event };

void Add(const void* handle, Kind kind, const void* owner = nullptr);
// True when the handle was live with that kind (it is then gone, with what it owned).
bool Remove(const void* handle, Kind kind);
bool Is(const void* handle, Kind kind);
// The kind of a live handle; false when it is not live.
bool KindOf(const void* handle, Kind* kind);

}  // namespace handles
