/*
 * Maps message names to Qt event types through one table and delivers such messages synchronously.
 */
#include "components/Message.h"

#include <QCoreApplication>
#include <QObject>
#include <map>
#include <mutex>
#include <string>

namespace components {

int RegisterWindowMessage(const char* name) {
    static std::mutex lock;
    static std::map<std::string, int> messages;
    std::lock_guard<std::mutex> guard(lock);
    const auto found = messages.find(name);
    if (found != messages.end()) {
        return found->second;
    }
    const int message = QEvent::registerEventType();
    // registerEventType gives -1 when no types are left. That is not stored, and the caller gets
    // 0, which SendMessage ignores.
    if (message > 0) {
        messages.emplace(name, message);
    }
    return message > 0 ? message : 0;
}

intptr_t SendMessage(QObject* target, int message, uintptr_t wParam, intptr_t lParam) {
    if (target == nullptr || message <= 0) {
        return 0;
    }
    // The event can live on the stack because sendEvent returns only after delivery and takes no
    // ownership.
    CMessageEvent event(message, wParam, lParam);
    QCoreApplication::sendEvent(target, &event);
    return event.Result();
}

}  // namespace components
