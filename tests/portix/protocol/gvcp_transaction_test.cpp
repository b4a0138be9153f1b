// GVCP transactions on a scripted channel: the device is a function of the request, answers
// arrive at chosen moments of a virtual clock that only the channel's waits move. No sockets,
// no real time, and the request id is read from what was sent rather than predicted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gev/GvcpWire.h"
#include "portix/protocol/GvcpCommands.h"
#include "tests/support/TestSupport.h"

namespace {

// Addresses and ports are spelled as a little-endian host loads their network-order bytes: 7F 00
// 00 02 reads back as 0x0200007F, and port 3956 (0x0F74, bytes 0F 74) as 0x740F.
constexpr uint32_t kDeviceIp = 0x0200007F;  // 127.0.0.2, network order
constexpr uint32_t kOtherIp = 0x0300007F;
constexpr uint16_t kDevicePort = 0x740F;  // 3956, network order
constexpr uint16_t kOtherPort = 0x750F;
// Compared directly with what GetStatus() returns, with no byte swap in between.
constexpr uint16_t kNoMsg = 0x0B80;
constexpr uint16_t kMismatch = 0x0980;
constexpr uint16_t kError = 0xFF8F;
// Timeout per attempt in milliseconds, then the number of attempts.
constexpr GVCP_LIMITS kLimits{500, 3};

using Bytes = std::vector<uint8_t>;

// One datagram the device sends, delayMs after the request that caused it.
struct ARRIVAL {
    uint64_t delayMs = 0;
    Bytes bytes;
    // The defaults are the values the channel reports as its device, so a script names a sender
    // only when the datagram has to come from somewhere else.
    uint32_t ip = kDeviceIp;
    uint16_t port = kDevicePort;
};

// The request as the device sees it.
struct REQUEST {
    uint16_t command = 0;
    uint16_t reqId = 0;
    uint32_t attempt = 0;  // 0-based count of requests seen before
    Bytes bytes;
};

// Send() runs the device script and files its answers by due time, WaitForDatagram() moves the
// clock up to the next one, and Receive() hands it out. Answers that miss their attempt stay
// queued, so a later attempt can still receive them.
class CScriptedChannel final : public IGvcpChannel {
public:
    // Left empty, the device is silent: requests are recorded and nothing is queued.
    std::function<std::vector<ARRIVAL>(const REQUEST&)> device;
    bool open = true;
    uint16_t managerId = 0;

    bool IsOpen() const override { return open; }
    // Reads the command from bytes 2-3 and the id from bytes 6-7, both big-endian, so the datagram
    // must hold at least 8 bytes. The answers are queued before this returns, with due times
    // counted from the current clock.
    bool Send(const uint8_t* data, size_t length) override {
        REQUEST request;
        request.bytes.assign(data, data + length);
        request.command = static_cast<uint16_t>(data[2] << 8 | data[3]);
        request.reqId = static_cast<uint16_t>(data[6] << 8 | data[7]);
        // Counts over the life of the channel, not per command: a second command on the same
        // channel starts at the number of requests the first one sent.
        request.attempt = static_cast<uint32_t>(m_sent.size());
        m_sent.push_back(request);
        if (device) {
            for (ARRIVAL& arrival : device(request)) {
                // delayMs is a plain integer that a move leaves intact, so the order in which the
                // two arguments are evaluated does not matter.
                Queue(m_now + arrival.delayMs, std::move(arrival));
            }
        }
        return true;
    }
    // Jumps the clock instead of sleeping. With a 500 ms timeout, an answer due in 5 ms moves the
    // clock by 5 and returns true; one due in 700 ms moves it by 500 and returns false. An answer
    // due exactly at the deadline still counts as in time.
    bool WaitForDatagram(uint32_t timeoutMs) override {
        // Recorded even when a datagram is already due, so Waits() lists the timeouts asked for,
        // not the time spent.
        m_waits.push_back(timeoutMs);
        if (!m_queue.empty() && m_queue.front().first <= m_now + timeoutMs) {
            // The front entry may have been due for a while; max() keeps the clock from running
            // backwards.
            m_now = std::max(m_now, m_queue.front().first);
            return true;
        }
        m_now += timeoutMs;
        return false;
    }
    // Returns 0 without touching the outputs when nothing is due yet. It does not move the clock,
    // so a datagram due later becomes visible only after a wait has reached it.
    size_t Receive(uint8_t* buffer, size_t capacity, uint32_t* sourceIp,
                   uint16_t* sourcePort) override {
        if (m_queue.empty() || m_queue.front().first > m_now) {
            return 0;
        }
        // The entry is moved out before pop_front() destroys it.
        const ARRIVAL arrival = std::move(m_queue.front().second);
        m_queue.pop_front();
        *sourceIp = arrival.ip;
        *sourcePort = arrival.port;
        // A datagram larger than the buffer is cut and its tail is lost, as with recv() on a UDP
        // socket.
        const size_t kept = std::min(capacity, arrival.bytes.size());
        std::memcpy(buffer, arrival.bytes.data(), kept);
        return kept;
    }
    uint64_t NowMs() override { return m_now; }
    uint16_t NextRequestId() override { return managerId; }
    uint32_t DeviceIp() const override { return kDeviceIp; }
    uint16_t DevicePort() const override { return kDevicePort; }

    const std::vector<REQUEST>& Sent() const { return m_sent; }
    const std::vector<uint32_t>& Waits() const { return m_waits; }
    uint64_t Elapsed() const { return m_now - kStart; }

private:
    static constexpr uint64_t kStart = 1000000;

    // Inserts in front of the first entry that is due later, which keeps the queue sorted and
    // leaves entries with equal times in the order they were queued. WaitForDatagram() and
    // Receive() look at the front alone and depend on this.
    void Queue(uint64_t at, ARRIVAL arrival) {
        auto position = std::find_if(m_queue.begin(), m_queue.end(),
                                     [&](const auto& queued) { return queued.first > at; });
        m_queue.insert(position, {at, std::move(arrival)});
    }

    uint64_t m_now = kStart;
    std::deque<std::pair<uint64_t, ARRIVAL>> m_queue;
    std::vector<REQUEST> m_sent;
    std::vector<uint32_t> m_waits;
};

// A negative lengthField declares the real payload size. Any other value goes into the header as
// given, so Word(1) with 8 declares eight bytes while four follow.
Bytes Ack(uint16_t status, uint16_t answer, uint16_t ackId, const Bytes& payload,
          int lengthField = -1) {
    Bytes out(gvcp::kHeaderSize + payload.size());
    gvcp::GVCP_ACK_HEADER header{};
    header.status.Set(status);
    header.answer.Set(answer);
    header.length.Set(static_cast<uint16_t>(lengthField >= 0 ? lengthField : payload.size()));
    header.ackId.Set(ackId);
    gvcp::EncodeRecord(out.data(), out.size(), header);
    std::copy(payload.begin(), payload.end(), out.begin() + gvcp::kHeaderSize);
    return out;
}

// Big-endian bytes, independent of the host: 0x11223344 becomes 11 22 33 44.
Bytes Word(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// The time fills the low half of a 32-bit payload word, so 800 ms is sent as 00 00 03 20.
Bytes Pending(uint16_t ackId, uint16_t completionMs) {
    return Ack(0, gvcp::GVCP_PENDING_ACK, ackId, Word(completionMs));
}

Bytes ReadRegAnswer(uint16_t ackId, uint32_t value = 0x11223344) {
    return Ack(0, gvcp::GVCP_READREG_ACK, ackId, Word(value));
}

struct READ_RESULT {
    uint16_t status;
    uint32_t count;
    uint32_t value;
};

// Constructing the command is enough to run it; the rest collects results. No script looks at the
// address. The value starts at 0, so a read that stores nothing is visible as 0.
READ_RESULT ReadOne(CScriptedChannel& channel, const GVCP_LIMITS& limits = kLimits) {
    const uint32_t address = 0x0A00;
    uint32_t value = 0;
    CReadReg read(channel, limits, &address, &value, nullptr, 1);
    return {read.GetStatus(), read.GetCount(), value};
}

class GvcpTransactionTest : public ::testing::Test {
protected:
    CScriptedChannel m_channel;
    testsupport::CTraceCapture m_trace;
};

// No device is set, so each of the four attempts waits its full 70 ms, the last one included: 4 *
// 70 = 280.
TEST_F(GvcpTransactionTest, SilenceCostsEveryAttemptItsTimeoutWithTheSameRequest) {
    const GVCP_LIMITS limits{70, 4};
    const READ_RESULT result = ReadOne(m_channel, limits);
    EXPECT_EQ(result.status, kNoMsg);
    ASSERT_EQ(m_channel.Sent().size(), 4u);
    for (const REQUEST& request : m_channel.Sent()) {
        EXPECT_EQ(request.bytes, m_channel.Sent()[0].bytes) << "a retry repeats request and id";
    }
    EXPECT_EQ(m_channel.Waits(), (std::vector<uint32_t>{70, 70, 70, 70}));
    EXPECT_EQ(m_channel.Elapsed(), 280u);
    EXPECT_EQ(m_trace.Lines(),
              (std::vector<std::string>{"CVXPORTIXTO: No answer for read reg attempt 0\n",
                                        "CVXPORTIXTO: No answer for read reg attempt 1\n",
                                        "CVXPORTIXTO: No answer for read reg attempt 2\n",
                                        "CVXPORTIXTO: No answer for read reg attempt 3\n"}));
}

// Two silent attempts cost 500 ms each and the third is answered after 5 ms, which makes 1005.
TEST_F(GvcpTransactionTest, AnAnswerToARetryEndsTheTransaction) {
    m_channel.device = [](const REQUEST& request) {
        if (request.attempt < 2) {
            return std::vector<ARRIVAL>{};
        }
        return std::vector<ARRIVAL>{{5, ReadRegAnswer(request.reqId)}};
    };
    const READ_RESULT result = ReadOne(m_channel);
    EXPECT_EQ(result.status, 0);
    // The wire bytes 11 22 33 44 are stored unswapped, and a little-endian host loads them as
    // 0x44332211.
    EXPECT_EQ(result.value, 0x44332211u) << "values come back in network order";
    EXPECT_EQ(m_channel.Sent().size(), 3u);
    EXPECT_EQ(m_channel.Elapsed(), 2 * 500u + 5);
}

// Both reads use the same channel, so the two final checks cover them together: neither sent a
// request nor moved the clock.
TEST_F(GvcpTransactionTest, ZeroAttemptsSendNothingAndAClosedChannelWaitsForNothing) {
    EXPECT_EQ(ReadOne(m_channel, GVCP_LIMITS{500, 0}).status, kNoMsg);
    m_channel.open = false;
    EXPECT_EQ(ReadOne(m_channel).status, kNoMsg);
    EXPECT_TRUE(m_channel.Sent().empty());
    EXPECT_EQ(m_channel.Elapsed(), 0u);
}

struct ID_CASE {
    const char* name;
    int16_t offset;  // of the foreign acknowledge's id from the request's
    bool thenRightAnswer;
    uint16_t status;
};

// A foreign id does not end a read's attempt, so a right answer 1 ms later is still taken from the
// first request. Without one all three attempts are used up, and the status tells the cases apart:
// an older id counts as no answer, a newer one as a mismatch.
TEST_F(GvcpTransactionTest, ForeignAcknowledgeIdsAreNotTheAnswer) {
    const ID_CASE cases[] = {
        {"older id, then the answer", -1, true, 0},
        {"newer id, then the answer", 1, true, 0},
        {"only an older id", -3, false, kNoMsg},
        {"only a newer id", 2, false, kMismatch},
    };
    for (const ID_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedChannel channel;
        channel.device = [&](const REQUEST& request) {
            std::vector<ARRIVAL> out{
                {1, ReadRegAnswer(static_cast<uint16_t>(request.reqId + c.offset), 0xBAD)}};
            if (c.thenRightAnswer) {
                out.push_back({2, ReadRegAnswer(request.reqId)});
            }
            return out;
        };
        const READ_RESULT result = ReadOne(channel);
        EXPECT_EQ(result.status, c.status);
        // 0xBAD travels as 00 00 0B AD, which a little-endian host loads as 0xAD0B0000.
        EXPECT_NE(result.value, 0xAD0B0000u) << "a foreign answer's value was taken";
        EXPECT_EQ(channel.Sent().size(), c.thenRightAnswer ? 1u : 3u);
    }
}

TEST_F(GvcpTransactionTest, PendingAcknowledgesStretchTheAttempt) {
    // The answer comes 1200 ms after the request, well past the 500 ms timeout; pending
    // acknowledges announce it.
    m_channel.device = [](const REQUEST& request) {
        // Counted from its arrival, the first 800 ms reach to 900, so the second acknowledge at
        // 850 is in time. That one reaches to 1650, past the answer at 1200, and no retry is sent.
        return std::vector<ARRIVAL>{{100, Pending(request.reqId, 800)},
                                    {850, Pending(request.reqId, 800)},
                                    {1200, ReadRegAnswer(request.reqId)}};
    };
    const READ_RESULT result = ReadOne(m_channel);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.count, 1u);
    EXPECT_EQ(m_channel.Sent().size(), 1u);
    EXPECT_EQ(m_channel.Elapsed(), 1200u);
}

TEST_F(GvcpTransactionTest, APendingAcknowledgeCountsOnlyWithTheTransactionsIdAndSource) {
    // Without a valid pending acknowledge the late answer misses its attempt.
    const struct {
        const char* name;
        int16_t idOffset;
        uint32_t ip;
    } cases[] = {{"foreign id", 1, kDeviceIp}, {"foreign host", 0, kOtherIp}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedChannel channel;
        channel.device = [&](const REQUEST& request) {
            if (request.attempt > 0) {
                return std::vector<ARRIVAL>{};
            }
            return std::vector<ARRIVAL>{
                {100, Pending(static_cast<uint16_t>(request.reqId + c.idOffset), 800), c.ip},
                {700, ReadRegAnswer(request.reqId)}};
        };
        const READ_RESULT result = ReadOne(channel, GVCP_LIMITS{500, 1});
        // The two cases need not fail with the same status, so just the failure is checked.
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.count, 0u);
        EXPECT_EQ(channel.Elapsed(), 500u);
    }
}

TEST_F(GvcpTransactionTest, EndlessPendingAcknowledgesAreBounded) {
    m_channel.device = [](const REQUEST& request) {
        std::vector<ARRIVAL> out;
        // Each acknowledge arrives 400 ms after the last and asks for 500, so it always comes
        // before the wait runs out. Without a limit the single attempt would last until 40000 +
        // 500 ms.
        for (uint64_t i = 1; i <= 100; ++i) {
            out.push_back({i * 400, Pending(request.reqId, 500)});
        }
        return out;
    };
    const READ_RESULT result = ReadOne(m_channel, GVCP_LIMITS{500, 1});
    EXPECT_EQ(result.status, kNoMsg);
    // 16 honoured pending acknowledges stretch the wait to 16 * 400 + 500 ms at most.
    EXPECT_LE(m_channel.Elapsed(), kMaxPendingAcksPerAttempt * 400u + 500u);
}

// Address and port must both match: the first answer has the wrong host, the second the right host
// but the wrong port. Each leaves one trace line, and the read goes on to the third within the
// same attempt.
TEST_F(GvcpTransactionTest, AnswersFromAnotherSenderAreTracedAndIgnored) {
    m_channel.device = [](const REQUEST& request) {
        return std::vector<ARRIVAL>{{1, ReadRegAnswer(request.reqId, 1), kOtherIp, kDevicePort},
                                    {2, ReadRegAnswer(request.reqId, 2), kDeviceIp, kOtherPort},
                                    {3, ReadRegAnswer(request.reqId, 3)}};
    };
    const READ_RESULT result = ReadOne(m_channel);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.value, 0x03000000u);
    EXPECT_EQ(m_trace.Lines(),
              (std::vector<std::string>{"CVXPORTIXTO: Incorrect socket for read reg attempt 0\n",
                                        "CVXPORTIXTO: Incorrect socket for read reg attempt 0\n"}));
}

// The wait after a foreign datagram must cover just the time that is left. Restarting the full 500
// ms each time would keep the attempt alive until 3500.
TEST_F(GvcpTransactionTest, ForeignTrafficDoesNotStretchTheAttempt) {
    // Another host chatters every 100 ms; the attempt still ends at its timeout.
    m_channel.device = [](const REQUEST& request) {
        std::vector<ARRIVAL> out;
        for (uint64_t at = 100; at <= 3000; at += 100) {
            out.push_back({at, ReadRegAnswer(request.reqId), kOtherIp});
        }
        return out;
    };
    const READ_RESULT result = ReadOne(m_channel, GVCP_LIMITS{500, 1});
    EXPECT_EQ(result.status, kNoMsg);
    EXPECT_EQ(m_channel.Elapsed(), 500u);
}

struct GARBLED_CASE {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    Bytes (*answer)(uint16_t id);
    uint16_t status;
};

TEST_F(GvcpTransactionTest, ShortAndGarbledAcknowledges) {
    const GARBLED_CASE cases[] = {
        // Skipped: the right answer that follows is taken.
        {"three bytes",
         [](uint16_t) {
             return Bytes{0x00, 0x00, 0x00};
         },
         0},
        {"header cut short",
         [](uint16_t id) {
             Bytes cut = ReadRegAnswer(id);
             cut.resize(gvcp::kHeaderSize - 1);
             return cut;
         },
         0},
        // The answer itself is broken: the transaction ends with an error.
        {"length beyond the datagram",
         [](uint16_t id) { return Ack(0, gvcp::GVCP_READREG_ACK, id, Word(1), 8); }, kError},
        {"length not whole registers",
         [](uint16_t id) {
             // Six bytes are one and a half registers; the declared length matches them, so the
             // size itself is what gets rejected.
             return Ack(0, gvcp::GVCP_READREG_ACK, id, {1, 2, 3, 4, 5, 6});
         },
         kError},
        {"wrong answer code",
         [](uint16_t id) { return Ack(0, gvcp::GVCP_WRITEREG_ACK, id, Word(1)); }, kError},
        {"no values", [](uint16_t id) { return Ack(0, gvcp::GVCP_READREG_ACK, id, {}); }, kError},
    };
    for (const GARBLED_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedChannel channel;
        channel.device = [&](const REQUEST& request) {
            // The right answer is already queued behind the broken one. Whether its 0x55 arrives
            // shows if the broken datagram was skipped or ended the transaction.
            return std::vector<ARRIVAL>{{1, c.answer(request.reqId)},
                                        {2, ReadRegAnswer(request.reqId, 0x55)}};
        };
        const READ_RESULT result = ReadOne(channel);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.value, c.status == 0 ? 0x55000000u : 0u);
        // Skipping costs no retry, and a broken answer is not retried either.
        EXPECT_EQ(channel.Sent().size(), 1u);
    }
}

// Reads keep listening after such datagrams; here three spoiled attempts are followed by a good
// fourth, so four requests go out.
TEST_F(GvcpTransactionTest, WritesTakeOneDatagramPerAttempt) {
    // A foreign id, a foreign sender and a garbled datagram each cost a write its attempt.
    m_channel.device = [](const REQUEST& request) {
        const uint16_t id = request.reqId;
        switch (request.attempt) {
            case 0:
                return std::vector<ARRIVAL>{
                    {1, Ack(0, gvcp::GVCP_WRITEREG_ACK, static_cast<uint16_t>(id - 1), Word(1))}};
            case 1:
                return std::vector<ARRIVAL>{
                    {1, Ack(0, gvcp::GVCP_WRITEREG_ACK, id, Word(1)), kOtherIp}};
            case 2:
                return std::vector<ARRIVAL>{{1, Bytes{1, 2}}};
            default:
                return std::vector<ARRIVAL>{{1, Ack(0, gvcp::GVCP_WRITEREG_ACK, id, Word(1))}};
        }
    };
    const uint32_t address = 0x0A00;
    const uint32_t value = 0x02000000;
    CWriteReg write(m_channel, GVCP_LIMITS{500, 4}, &address, &value, nullptr, 1);
    EXPECT_EQ(write.GetStatus(), 0);
    EXPECT_EQ(write.GetIndex(), 1u);
    EXPECT_EQ(m_channel.Sent().size(), 4u);

    // With nothing but newer ids, both attempts are lost and the mismatch is what the command
    // reports.
    CScriptedChannel exhausted;
    exhausted.device = [](const REQUEST& request) {
        return std::vector<ARRIVAL>{{1, Ack(0, gvcp::GVCP_WRITEREG_ACK,
                                            static_cast<uint16_t>(request.reqId + 1), Word(1))}};
    };
    CWriteReg mismatched(exhausted, GVCP_LIMITS{500, 2}, &address, &value, nullptr, 1);
    EXPECT_EQ(mismatched.GetStatus(), kMismatch);
    EXPECT_EQ(exhausted.Sent().size(), 2u);
}

// The count of 2 is in 4-byte registers, hence 8 data bytes. The pending acknowledge at 1 ms lets
// the read wait for its answer at 700, beyond the 500 ms timeout, so read and write need one
// request each.
TEST_F(GvcpTransactionTest, MemoryCommandsRunOnTheChannelToo) {
    m_channel.device = [](const REQUEST& request) {
        if (request.command == gvcp::GVCP_READMEM_CMD) {
            // A read answer carries the address first and the data after it, so buffer[7] is the
            // last byte pushed here.
            Bytes payload = Word(0x1000);
            for (uint8_t i = 0; i < 8; ++i) {
                payload.push_back(i);
            }
            return std::vector<ARRIVAL>{
                {1, Pending(request.reqId, 900)},
                {700, Ack(0, gvcp::GVCP_READMEM_ACK, request.reqId, payload)}};
        }
        return std::vector<ARRIVAL>{
            {1, Ack(0, gvcp::GVCP_WRITEMEM_ACK, request.reqId, Word(0x1008))}};
    };
    uint8_t buffer[8] = {};
    CReadMem read(m_channel, kLimits, 0x1000, buffer, nullptr, 2);
    EXPECT_EQ(read.GetStatus(), 0);
    EXPECT_EQ(read.GetByteCount(), 8u);
    EXPECT_EQ(buffer[7], 7);
    CWriteMem write(m_channel, kLimits, 0x1000, buffer, nullptr, 2);
    EXPECT_EQ(write.GetStatus(), 0);
    EXPECT_EQ(m_channel.Sent().size(), 2u);
}

// Each command sends one request and gives up after 1 ms, which yields 50 ids to check.
TEST_F(GvcpTransactionTest, UnownedCommandsDrawTheirOwnIdsInRange) {
    m_channel.managerId = 0x7001;  // only asked for commands of a register access
    for (int i = 0; i < 50; ++i) {
        ReadOne(m_channel, GVCP_LIMITS{1, 1});
    }
    size_t managers = 0;
    for (const REQUEST& request : m_channel.Sent()) {
        EXPECT_GE(request.reqId, 1u);
        EXPECT_LE(request.reqId, 32768u);
        managers += request.reqId == 0x7001 ? 1 : 0;
    }
    // 0x7001 is 28673 and lies inside the permitted range, so a random draw may hit it once; one
    // match is therefore tolerated.
    EXPECT_LT(managers, 2u) << "the manager's id was used for unowned commands";
}

// Calls the transaction directly with a request built by hand. The acknowledge with id + 5 must
// not reach the callback, so it runs once, for the right id.
TEST_F(GvcpTransactionTest, TheTransactionFunctionReportsWhatItDid) {
    m_channel.device = [](const REQUEST& request) {
        return std::vector<ARRIVAL>{{1, ReadRegAnswer(static_cast<uint16_t>(request.reqId + 5))},
                                    {2, ReadRegAnswer(request.reqId)}};
    };
    uint8_t request[gvcp::kHeaderSize + 4] = {};
    gvcp::EncodeCommandHeader(request, sizeof(request), gvcp::kFlagAckRequired,
                              gvcp::GVCP_READREG_CMD, 4, 0x0123);
    uint8_t ack[64];
    GVCP_TRANSACTION transaction;
    transaction.request = request;
    transaction.requestLength = sizeof(request);
    transaction.reqId = 0x0123;
    transaction.what = "probe";
    transaction.ack = ack;
    transaction.ackCapacity = sizeof(ack);
    int matches = 0;
    GvcpTransact(m_channel, kLimits, transaction,
                 [&](const gvcp::ACK_VIEW& view, uint16_t& status) {
                     ++matches;
                     EXPECT_EQ(view.ackId, 0x0123);
                     // The callback's status is handed through to transaction.status unchanged,
                     // and Done ends the transaction without another attempt.
                     status = 0x1234;
                     return EGvcpVerdict::Done;
                 });
    EXPECT_EQ(matches, 1);
    EXPECT_EQ(transaction.status, 0x1234);
    EXPECT_EQ(transaction.ackId, 0x0123);
    EXPECT_EQ(transaction.sent, 1u);
}

}  // namespace
