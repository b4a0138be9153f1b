// The serial-bridge server's CVXReg object over a fake serial line: which calls it takes,
// how the receive queue hands out what the camera answered, and line failures.
#include <gtest/gtest.h>

#include <deque>

#include "tools/cvxreg-server/UartObject.h"

using namespace clsercvx;
using cvxreg::CUartObject;

namespace {

// Echoes what it is sent, and may hold an extra answer that arrives at the next transfer.
class CFakeLine final : public cvxreg::ISerialLine {
public:
    bool Transfer(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& received,
                  std::string& error) override {
        transfers.push_back(bytes);
        if (fail) {
            error = "the line is down";
            return false;
        }
        received.insert(received.end(), pending.begin(), pending.end());
        pending.clear();
        received.insert(received.end(), bytes.begin(), bytes.end());
        return true;
    }
    std::vector<std::vector<uint8_t>> transfers;
    std::vector<uint8_t> pending;
    bool fail = false;
};

UART_CALL Create(const std::string& clsid = kCvxRegClsid, const std::string& iid = kIUartIid) {
    UART_CALL call;
    call.call = EUartCall::CreateInstance;
    call.clsid = clsid;
    call.iid = iid;
    return call;
}

UART_CALL Write(const std::string& text) {
    UART_CALL call;
    call.call = EUartCall::WriteUart;
    call.data = BytesToLatin1(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    call.datalen = static_cast<uint32_t>(text.size());
    return call;
}

UART_CALL Read(uint32_t capacity) {
    UART_CALL call;
    call.call = EUartCall::ReadUart;
    call.datalen = capacity;
    return call;
}

std::string Text(const UART_ANSWER& answer) {
    std::string bytes(answer.data.size(), '\0');
    Latin1ToBytes(answer.data.data(), answer.data.size(), reinterpret_cast<uint8_t*>(&bytes[0]));
    return bytes;
}

class UartObjectTest : public ::testing::Test {
protected:
    CFakeLine m_line;
    CUartObject m_object{m_line};
    bool m_created = false;
};

TEST_F(UartObjectTest, OnlyTheRightClassAndInterfaceCreateAndOnlyCreatedObjectsServe) {
    const std::string other = "{00000000-0000-0000-0000-000000000000}";
    EXPECT_EQ(m_object.Handle(Write("x"), m_created).hresult, static_cast<HRESULT>(0x8000FFFF));
    EXPECT_EQ(m_object.Handle(Create(other), m_created).hresult, kHrClassNotRegistered);
    EXPECT_EQ(m_object.Handle(Create(kCvxRegClsid, other), m_created).hresult, kHrNoInterface);
    EXPECT_FALSE(m_created);
    EXPECT_TRUE(m_line.transfers.empty());
    EXPECT_EQ(m_object.Handle(Create(), m_created).hresult, kHrOk);
    EXPECT_TRUE(m_created);
}

TEST_F(UartObjectTest, ReadsHandOutTheQueueInOrderAndCollectOnlyWhenShort) {
    m_created = true;
    ASSERT_EQ(m_object.Handle(Write(std::string("ab\0\xff", 4)), m_created).hresult, kHrOk);
    ASSERT_EQ(m_line.transfers.size(), 1u);
    EXPECT_EQ(m_line.transfers[0], (std::vector<uint8_t>{'a', 'b', 0, 0xFF}));

    UART_ANSWER answer = m_object.Handle(Read(3), m_created);
    EXPECT_EQ(answer.hresult, kHrOk);
    EXPECT_EQ(Text(answer), std::string("ab\0", 3));
    EXPECT_EQ(m_line.transfers.size(), 1u);  // enough was queued: no collecting

    m_line.pending = {'Z', 'Y'};
    answer = m_object.Handle(Read(10), m_created);
    EXPECT_EQ(Text(answer), "\xffZY");
    ASSERT_EQ(m_line.transfers.size(), 2u);
    EXPECT_TRUE(m_line.transfers[1].empty());  // collected without sending

    EXPECT_EQ(m_object.Handle(Read(0), m_created).hresult, kHrInvalidArgument);
}

TEST_F(UartObjectTest, LineFailuresAreFailedCallsWithAStatus) {
    m_created = true;
    m_line.fail = true;
    UART_ANSWER answer = m_object.Handle(Write("x"), m_created);
    EXPECT_EQ(answer.hresult, kHrFail);
    EXPECT_EQ(answer.statuscode, CUartObject::kStatusLineFailed);
    EXPECT_EQ(m_object.Handle(Read(4), m_created).hresult, kHrFail);
    EXPECT_EQ(m_object.LastError(), "the line is down");
}

TEST_F(UartObjectTest, TheQueueKeepsTheNewestBytesWhenFull) {
    m_created = true;
    m_line.pending.assign(CUartObject::kMaxQueued, 'o');
    ASSERT_EQ(m_object.Handle(Write("new"), m_created).hresult, kHrOk);
    uint64_t total = 0;
    std::string last;
    for (;;) {
        m_line.pending.clear();
        const UART_ANSWER answer = m_object.Handle(Read(kMaxWireChars), m_created);
        if (answer.data.empty()) {
            break;
        }
        total += answer.data.size();
        last = Text(answer);
    }
    EXPECT_EQ(total, CUartObject::kMaxQueued);
    EXPECT_EQ(last.substr(last.size() - 3), "new");
}

}  // namespace

TEST(UartWire, CallsAndAnswersSurviveTheTripAndBrokenFramesAreRefused) {
    UART_CALL call = Write(std::string("\x00\x80\xff", 3));
    UART_CALL decoded;
    ASSERT_TRUE(DecodeCall(EncodeCall(call), decoded));
    EXPECT_EQ(decoded.call, EUartCall::WriteUart);
    EXPECT_EQ(decoded.data, call.data);

    std::vector<uint8_t> frame = EncodeCall(call);
    frame.pop_back();  // half a character
    EXPECT_FALSE(DecodeCall(frame, decoded));
    frame = EncodeCall(call);
    frame[4] = 200;  // a datalen that the frame does not hold
    EXPECT_FALSE(DecodeCall(frame, decoded));
    EXPECT_FALSE(DecodeCall({1, 2, 3}, decoded));
    frame = EncodeCall(Read(5));
    frame[0] = 9;  // no such call
    EXPECT_FALSE(DecodeCall(frame, decoded));

    UART_ANSWER answer;
    answer.hresult = kHrNoInterface;
    answer.data = u"\u00ff\u0001";
    UART_ANSWER back;
    ASSERT_TRUE(DecodeAnswer(EncodeAnswer(answer), back));
    EXPECT_EQ(back.hresult, kHrNoInterface);
    EXPECT_EQ(back.data, answer.data);
    answer.data.assign(kMaxWireChars + 1, u'x');
    EXPECT_TRUE(EncodeAnswer(answer).empty());  // cannot be carried in one frame
}
