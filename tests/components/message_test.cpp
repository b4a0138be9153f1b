// Registered messages: one type per name across the process, synchronous delivery with
// the receiver's result.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include "components/Message.h"

using namespace components;

namespace {

class CAnswering : public QObject {
public:
    CAnswering(int message, intptr_t answer) : m_message(message), m_answer(answer) {}
    bool event(QEvent* event) override {
        if (event->type() == m_message) {
            auto* message = static_cast<CMessageEvent*>(event);
            m_seen = reinterpret_cast<const char*>(message->WParam());
            m_lParam = message->LParam();
            message->SetResult(m_answer);
            return true;
        }
        return QObject::event(event);
    }
    std::string m_seen;
    intptr_t m_lParam = -1;

private:
    int m_message;
    intptr_t m_answer;
};

TEST(Message, SameNameSameTypeAndResultComesBack) {
    int argc = 1;
    char name[] = "message_test";
    char* argv[] = {name};
    QCoreApplication application(argc, argv);

    const int first = RegisterWindowMessage("Test.WM_ONE");
    const int second = RegisterWindowMessage("Test.WM_TWO");
    EXPECT_GT(first, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(RegisterWindowMessage("Test.WM_ONE"), first);

    const char text[] = "Width";
    for (const intptr_t answer : {intptr_t{0}, intptr_t{1}, intptr_t{-7}}) {
        CAnswering receiver(first, answer);
        EXPECT_EQ(SendMessage(&receiver, first, reinterpret_cast<uintptr_t>(text), 0), answer);
        EXPECT_EQ(receiver.m_seen, "Width");
        EXPECT_EQ(receiver.m_lParam, 0);
    }
    // Nobody answers: the result stays 0.
    CAnswering other(second, 5);
    EXPECT_EQ(SendMessage(&other, first, 0, 0), 0);
    EXPECT_EQ(SendMessage(nullptr, first, 0, 0), 0);
}

}  // namespace
