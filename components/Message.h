// Registered messages between a control and its host window: a name maps to one event
// type for the whole process, whichever library asks first, so a host and a control
// agree on it without sharing a header constant. SendMessage delivers synchronously on
// the calling (user-interface) thread and returns the receiver's answer, which starts at
// 0 and is 0 when nobody handles the message.
#pragma once

#include <QEvent>
#include <cstdint>

class QObject;

namespace components {

// The same name gives the same type in every library of the process; 0 when Qt has no
// event types left.
int RegisterWindowMessage(const char* name);

// The event a registered message travels in. A receiver reads WParam/LParam and sets the
// result with SetResult; it should also accept() the event.
class CMessageEvent : public QEvent {
public:
    CMessageEvent(int message, uintptr_t wParam, intptr_t lParam)
        : QEvent(static_cast<QEvent::Type>(message)), m_wParam(wParam), m_lParam(lParam) {}

    uintptr_t WParam() const { return m_wParam; }
    intptr_t LParam() const { return m_lParam; }
    intptr_t Result() const { return m_result; }
    void SetResult(intptr_t result) { m_result = result; }

private:
    uintptr_t m_wParam;
    intptr_t m_lParam;
    intptr_t m_result = 0;
};

// Sends the message to target and returns its result (0 when target is null).
intptr_t SendMessage(QObject* target, int message, uintptr_t wParam, intptr_t lParam);

}  // namespace components
