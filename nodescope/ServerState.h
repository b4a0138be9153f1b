// How many objects of this library are alive and how many locks hosts hold on it, which
// DllCanUnloadNow answers from. Any thread.
#pragma once

namespace nodescope {

void ServerObjectCreated();
void ServerObjectDestroyed();
void ServerLock(bool lock);
bool ServerInUse();

}  // namespace nodescope
