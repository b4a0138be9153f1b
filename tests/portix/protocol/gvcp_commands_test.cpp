// The GVCP command objects against a scripted peer on loopback: the answers are queued at
// our socket before the command runs, the request id is predicted from the seeded generator,
// and the peer checks what was sent. Covers the acceptance rules (source, id, answer code,
// length), the statuses the library makes itself, retries and the trace lines.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/Clock.h"
#include "portix/system/TLC.h"
#include "tests/portix/protocol/gvcp_loopback.h"
#include "tests/support/TestSupport.h"

using namespace gvcptest;

namespace {

// GetStatus keeps the status in the byte order of the packet, so on a little-endian host it looks
// swapped: 0x0B80 is 0x800B on the wire, just as the refusal 0x8006 in the READREG cases comes
// back as 0x0680. New expectations have to be written in the same swapped form.
constexpr uint16_t kNoMsg = 0x0B80;
constexpr uint16_t kInvalidParameter = 0x0280;
constexpr uint16_t kBadAlignment = 0x0580;
constexpr uint16_t kMismatch = 0x0980;
constexpr uint16_t kError = 0xFF8F;
// A fixed seed makes the request id predictable, which the tests need because an answer has to
// carry that id before the command has been built.
constexpr uint32_t kSeed = 4242;
using Answers = std::vector<std::vector<uint8_t>>;

// A command does its whole exchange inside its constructor: it sends, waits, retries and stores
// the result. A test therefore queues the answers first, constructs the command, and afterwards
// reads the getters and what arrived at the device.
class GvcpCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_nic.IsValid(), 1);
        m_slot = OpenFreeSlot(m_nic, &m_port);
        // Seeded last, so that m_id is the id the next command will draw. Whatever draws from the
        // generator in between makes m_id stale, and a test that runs several commands against
        // prepared answers has to seed again.
        m_id = SeedAndPredictId(kSeed);
    }

    // Queues datagrams from the device (or from another peer) at our socket.
    void Queue(const std::vector<uint8_t>& datagram) { m_device.SendTo(m_port, datagram); }

    CTestSocketManager m_nic;
    CPeer m_device;
    uint8_t m_slot = CNICManager::kInvalidSlot;
    uint16_t m_port = 0;
    uint16_t m_id = 0;
    // A short timeout keeps the tests with no answer quick, as they wait it out on each attempt.
    CTLCOverride m_timeout{TLC_REGISTER_COMM_TIMEOUT, 30};
    // The tests rely on this number: an unanswered command sends three equal datagrams and traces
    // attempts 0, 1 and 2.
    CTLCOverride m_retries{TLC_REGISTER_NUM_OF_RETRIES, 3};
    testsupport::CTraceCapture m_trace;
};

// A test name from a case's description.
const auto CaseName = [](const auto& info) {
    // GoogleTest accepts only letters, digits and underscores here, so "length not a multiple of
    // 4" becomes "length_not_a_multiple_of_4". Two descriptions that differ only in punctuation
    // would collide, and names must be unique within a suite.
    std::string name = info.param.name;
    for (char& c : name) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
};

// ---- READREG ---------------------------------------------------------------------

struct READREG_CASE {
    const char* name;
    // Answers queued before the command; "id" placeholders use the transaction's id.
    std::vector<std::vector<uint8_t>> (*answers)(uint16_t id);
    uint16_t status;
    uint32_t count;  // values received
};

// The answers are built by captureless lambdas, which convert to plain function pointers, because
// the id is not known until SetUp has run. The optional last argument of Ack sets the length field
// apart from the payload: in "length beyond the datagram" it declares 8 bytes over 4 that are
// carried.
const READREG_CASE kReadRegCases[] = {
    {"plain answer",
     [](uint16_t id) {
         return Answers{Ack(0, 0x81, id, Words({0x11223344, 0x55667788}))};
     },
     0, 2},
    {"older id skipped silently",
     [](uint16_t id) {
         // The cast brings the int result of id - 1 back to 16 bits. The stale values 1 and 2 must
         // not reach the caller; the byte comparison in the test body would show them.
         return Answers{Ack(0, 0x81, static_cast<uint16_t>(id - 1), Words({1, 2})),
                        Ack(0, 0x81, id, Words({0x11223344, 0x55667788}))};
     },
     0, 2},
    {"newer id marks a mismatch but reading goes on",
     [](uint16_t id) {
         return Answers{Ack(0, 0x81, static_cast<uint16_t>(id + 1), Words({1, 2})),
                        Ack(0, 0x81, id, Words({0x11223344, 0x55667788}))};
     },
     0, 2},
    {"only a newer id",
     [](uint16_t id) {
         // With no matching answer behind it, the mismatch outlives the timeouts: the final status
         // is kMismatch and not kNoMsg.
         return Answers{Ack(0, 0x81, static_cast<uint16_t>(id + 1), Words({1, 2}))};
     },
     kMismatch, 0},
    {"wrong answer code",
     [](uint16_t id) {
         return Answers{Ack(0, 0x83, id, Words({1, 2}))};
     },
     kError, 0},
    {"length not a multiple of 4",
     [](uint16_t id) {
         // Six bytes are one and a half values. The answer is refused as a whole, so the count
         // stays 0 and the first value is not counted either.
         return Answers{Ack(0, 0x81, id, {1, 2, 3, 4, 5, 6})};
     },
     kError, 0},
    {"length beyond the datagram",
     [](uint16_t id) { return Answers{Ack(0, 0x81, id, Words({1}), 8)}; }, kError, 0},
    {"more values than asked",
     [](uint16_t id) {
         // Three values for two registers must be refused, since the caller's array has room for
         // two. Too few values are accepted instead, and GetCount tells how many came.
         return Answers{Ack(0, 0x81, id, Words({1, 2, 3}))};
     },
     kError, 0},
    {"no values", [](uint16_t id) { return Answers{Ack(0, 0x81, id, {})}; }, kError, 0},
    {"fewer values than asked",
     [](uint16_t id) { return Answers{Ack(0, 0x81, id, Words({0x11223344}))}; }, 0, 1},
    {"camera refuses", [](uint16_t id) { return Answers{Ack(0x8006, 0x81, id, {})}; }, 0x0680, 0},
    {"a short datagram is no answer",
     [](uint16_t id) {
         // Three bytes cannot hold the 8-byte header. The datagram is passed over and the real
         // answer behind it is still read.
         return Answers{std::vector<uint8_t>{0, 0, 0},
                        Ack(0, 0x81, id, Words({0x11223344, 0x55667788}))};
     },
     0, 2},
};

class ReadRegCases : public GvcpCommandTest, public ::testing::WithParamInterface<READREG_CASE> {};

TEST_P(ReadRegCases, AcknowledgeRules) {
    for (const auto& answer : GetParam().answers(m_id)) {
        Queue(answer);
    }
    const uint32_t addresses[2] = {0x0A00, 0x0938};
    // The marker value shows which elements were written. A caller has to look at GetCount, as
    // elements beyond it keep their old contents.
    uint32_t values[2] = {0xDEADBEEF, 0xDEADBEEF};
    CReadReg command(&m_nic, m_slot, m_device.IpNet(), addresses, values, nullptr, 2,
                     gvcp::kFlagAckRequired, m_device.PortNet());
    EXPECT_EQ(command.GetStatus(), GetParam().status);
    EXPECT_EQ(command.GetCount(), GetParam().count);
    EXPECT_EQ(command.GetReqId(), m_id);
    if (GetParam().count == 2 && GetParam().status == 0) {
        // Values come out byte for byte as they stood in the packet.
        const uint8_t expected[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        EXPECT_EQ(std::memcmp(values, expected, 8), 0);
    }
    if (GetParam().count < 2) {
        EXPECT_EQ(values[1], 0xDEADBEEF) << "value written that did not arrive";
    }
}

INSTANTIATE_TEST_SUITE_P(All, ReadRegCases, ::testing::ValuesIn(kReadRegCases), CaseName);

TEST_F(GvcpCommandTest, ReadRegSendsTheAddressesBigEndianWithTheTransactionsId) {
    Queue(Ack(0, 0x81, m_id, Words({7, 8})));
    // Addresses go in as host-order numbers and must be multiples of 4. The mask leaves 0x12345678
    // unchanged, since 0x78 is 120 and divides by 4.
    const uint32_t addresses[2] = {0x0A00, 0x12345678 & ~3u};
    uint32_t values[2];
    CReadReg command(&m_nic, m_slot, m_device.IpNet(), addresses, values, nullptr, 2,
                     gvcp::kFlagAckRequired, m_device.PortNet());
    const auto sent = m_device.Drain(200);
    ASSERT_EQ(sent.size(), 1u);
    gvcp::COMMAND_VIEW request;
    ASSERT_TRUE(gvcp::DecodeCommand(sent[0].data(), sent[0].size(), request));
    EXPECT_EQ(request.flags, gvcp::kFlagAckRequired);
    EXPECT_EQ(request.command, gvcp::GVCP_READREG_CMD);
    // The length field counts the payload without the header: two addresses of 4 bytes make 8.
    EXPECT_EQ(request.length, 8);
    EXPECT_EQ(request.reqId, m_id);
    EXPECT_EQ(wire::LoadBE32(request.payload), 0x0A00u);
    EXPECT_EQ(wire::LoadBE32(request.payload + 4), 0x12345678u & ~3u);
}

// Because the id stays the same over the retries, a late answer to the first attempt still matches
// while a later one is waiting.
TEST_F(GvcpCommandTest, NoAnswerRetriesWithTheSameIdAndTracesEachAttempt) {
    const uint32_t address = 0x0A00;
    uint32_t value = 0;
    CReadReg command(&m_nic, m_slot, m_device.IpNet(), &address, &value, nullptr, 1,
                     gvcp::kFlagAckRequired, m_device.PortNet());
    EXPECT_EQ(command.GetStatus(), kNoMsg);
    EXPECT_EQ(command.GetAttemptsSent(), 3u);
    const auto sent = m_device.Drain(200);
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& datagram : sent) {
        EXPECT_EQ(datagram, sent[0]) << "a retry must repeat the request and its id";
    }
    EXPECT_EQ(m_trace.Lines(),
              (std::vector<std::string>{"CVXPORTIXTO: No answer for read reg attempt 0\n",
                                        "CVXPORTIXTO: No answer for read reg attempt 1\n",
                                        "CVXPORTIXTO: No answer for read reg attempt 2\n"}));
}

TEST_F(GvcpCommandTest, AnswersFromAnotherAddressOrPortAreRejectedAndTraced) {
    CPeer otherHost(kOtherIp);
    // Same address as the device but a port of its own, so this answer can be told apart by the
    // port alone.
    CPeer otherPort(kDeviceIp);
    otherHost.SendTo(m_port, Ack(0, 0x81, m_id, Words({1})));
    otherPort.SendTo(m_port, Ack(0, 0x81, m_id, Words({2})));
    const uint32_t address = 0x0A00;
    uint32_t value = 0;
    CReadReg command(&m_nic, m_slot, m_device.IpNet(), &address, &value, nullptr, 1,
                     gvcp::kFlagAckRequired, m_device.PortNet());
    EXPECT_EQ(command.GetStatus(), kNoMsg);
    EXPECT_EQ(value, 0u);
    const auto lines = m_trace.Lines();
    // Both rejections belong to attempt 0: a foreign datagram does not end an attempt of a
    // register read. Later attempts may add lines of their own, hence the lower bound instead of
    // an exact count.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "CVXPORTIXTO: Incorrect socket for read reg attempt 0\n");
    EXPECT_EQ(lines[1], "CVXPORTIXTO: Incorrect socket for read reg attempt 0\n");
}

struct INVALID_CASE {
    uint32_t count;
    uint32_t address;
    uint16_t status;
};

// The requests are refused before anything is sent: a count of zero, a count above the limit, and
// an address that is no multiple of 4. The same three cases run through the register and the
// memory commands, with the large count adapted to each.
TEST_F(GvcpCommandTest, InvalidRequestsSendNothing) {
    const INVALID_CASE cases[] = {
        {0, 0, kInvalidParameter}, {136, 0, kInvalidParameter}, {1, 0x0A02, kBadAlignment}};
    for (const INVALID_CASE& c : cases) {
        // The arrays hold 136 elements, enough for the largest count used, so a command that did
        // read them would stay within bounds.
        std::vector<uint32_t> addresses(136, c.address);
        std::vector<uint32_t> values(136);
        CReadReg read(&m_nic, m_slot, m_device.IpNet(), addresses.data(), values.data(), nullptr,
                      c.count, gvcp::kFlagAckRequired, m_device.PortNet());
        EXPECT_EQ(read.GetStatus(), c.status);
        // A register write carries an address and a value per entry, so 68 entries take 68 * 8 =
        // 544 bytes, as much as 136 bare addresses of 4 bytes.
        const uint32_t writeCount = c.count == 136 ? 68 : c.count;
        CWriteReg write(&m_nic, m_slot, m_device.IpNet(), addresses.data(), values.data(), nullptr,
                        writeCount, gvcp::kFlagAckRequired, m_device.PortNet());
        EXPECT_EQ(write.GetStatus(), c.status);
        // Memory commands count in 32-bit words. 133 is one more than the 132 words that
        // ReadMemSendsAddressAndByteCount sends.
        const uint32_t memCount = c.count == 136 ? 133 : c.count;
        CReadMem readMem(&m_nic, m_slot, m_device.IpNet(), c.address, values.data(), nullptr,
                         memCount, m_device.PortNet());
        EXPECT_EQ(readMem.GetStatus(), c.status);
        CWriteMem writeMem(&m_nic, m_slot, m_device.IpNet(), c.address, values.data(), nullptr,
                           memCount, m_device.PortNet());
        EXPECT_EQ(writeMem.GetStatus(), c.status);
    }
    EXPECT_TRUE(m_device.Drain(50).empty());
}

TEST_F(GvcpCommandTest, AnInvalidSlotSendsNothingAndWaitsForNothing) {
    const uint32_t address = 0x0A00;
    uint32_t value = 0;
    // The status is the same as after a timeout. What tells the two apart is the attempt count of
    // 0 and the empty trace: no attempt was made, so none is reported as unanswered.
    for (const uint8_t slot : {uint8_t{64}, uint8_t{255}}) {
        CReadReg command(&m_nic, slot, m_device.IpNet(), &address, &value, nullptr, 1,
                         gvcp::kFlagAckRequired, m_device.PortNet());
        EXPECT_EQ(command.GetStatus(), kNoMsg);
        EXPECT_EQ(command.GetAttemptsSent(), 0u);
    }
    EXPECT_TRUE(m_trace.Lines().empty());
}

TEST_F(GvcpCommandTest, TheManagersRequestIdIsUsedForOwnedCommandsOnly) {
    // A recognisable id that the manager would hand out. It must not turn up in the command below,
    // which has no owner.
    m_nic.m_nextId = 0x7001;
    const uint32_t address = 0x0A00;
    uint32_t value = 0;
    // Without an owner (discovery-like use) the id stays pseudo-random.
    CReadReg unowned(&m_nic, m_slot, m_device.IpNet(), &address, &value, nullptr, 1,
                     gvcp::kFlagAckRequired, m_device.PortNet());
    EXPECT_EQ(unowned.GetReqId(), m_id);
    for (int i = 0; i < 200; ++i) {
        // Adding 1 keeps the id from being 0. The upper bound holds while the generator yields at
        // most 32767: 32767 % 65535 + 1 = 32768.
        const uint32_t id = GvcpRandom() % 65535 + 1;
        EXPECT_GE(id, 1u);
        EXPECT_LE(id, 32768u);
    }
}

// ---- WRITEREG --------------------------------------------------------------------

struct WRITE_CASE {
    const char* name;
    std::vector<std::vector<uint8_t>> (*answers)(uint16_t id);
    uint16_t status;
    // The index as received. It is kept even when the answer is judged an error, so it means
    // something only together with the status.
    uint32_t index;
};

// Two registers are written. A success must report index 2, the full count, and anything else
// becomes kError. A failure must name one of the entries 0 and 1; index 1 passes the camera's
// status on, while 2 lies outside and turns it into kError.
const WRITE_CASE kWriteRegCases[] = {
    {"success with index equal to count",
     [](uint16_t id) { return Answers{Ack(0, 0x83, id, Words({2}))}; }, 0, 2},
    {"success with another index",
     [](uint16_t id) { return Answers{Ack(0, 0x83, id, Words({1}))}; }, kError, 1},
    {"failure naming the register that failed",
     [](uint16_t id) { return Answers{Ack(0x8004, 0x83, id, Words({1}))}; }, 0x0480, 1},
    {"failure with an index out of range",
     [](uint16_t id) { return Answers{Ack(0x8004, 0x83, id, Words({2}))}; }, kError, 2},
    {"wrong answer code", [](uint16_t id) { return Answers{Ack(0, 0x81, id, Words({2}))}; }, kError,
     0},
    {"no index", [](uint16_t id) { return Answers{Ack(0, 0x83, id, {})}; }, kError, 0},
    {"mismatched id then the answer to the retry",
     [](uint16_t id) {
         // A register write takes one datagram per attempt. The mismatched answer uses up attempt
         // 0, and the matching one is read after the request has been repeated.
         return Answers{Ack(0, 0x83, static_cast<uint16_t>(id - 5), Words({2})),
                        Ack(0, 0x83, id, Words({2}))};
     },
     0, 2},
    {"only a mismatched id",
     [](uint16_t id) { return Answers{Ack(0, 0x83, static_cast<uint16_t>(id + 5), Words({2}))}; },
     kMismatch, 0},
};

class WriteRegCases : public GvcpCommandTest, public ::testing::WithParamInterface<WRITE_CASE> {};

TEST_P(WriteRegCases, AcknowledgeRules) {
    for (const auto& answer : GetParam().answers(m_id)) {
        Queue(answer);
    }
    const uint32_t addresses[2] = {0x0A00, 0x0D00};
    // Values are handed over in network order already, unlike the addresses, which the command
    // converts itself.
    const uint32_t values[2] = {htonl(2), htonl(12221)};
    CWriteReg command(&m_nic, m_slot, m_device.IpNet(), addresses, values, nullptr, 2,
                      gvcp::kFlagAckRequired, m_device.PortNet());
    EXPECT_EQ(command.GetStatus(), GetParam().status);
    EXPECT_EQ(command.GetIndex(), GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(All, WriteRegCases, ::testing::ValuesIn(kWriteRegCases), CaseName);

// The foreign answer costs the whole first attempt, so the request goes out a second time before
// the good answer is read. A register read behaves differently and goes on reading within the same
// attempt.
TEST_F(GvcpCommandTest, WriteRegOneDatagramPerAttempt) {
    CPeer otherHost(kOtherIp);
    otherHost.SendTo(m_port, Ack(0, 0x83, m_id, Words({1})));
    Queue(Ack(0, 0x83, m_id, Words({1})));
    const uint32_t address = 0x0A00;
    const uint32_t value = htonl(2);
    CWriteReg command(&m_nic, m_slot, m_device.IpNet(), &address, &value, nullptr, 1,
                      gvcp::kFlagAckRequired, m_device.PortNet());
    EXPECT_EQ(command.GetStatus(), 0);
    EXPECT_EQ(command.GetAttemptsSent(), 2u);
    EXPECT_EQ(m_trace.Lines(),
              std::vector<std::string>{"CVXPORTIXTO: Incorrect socket for write reg attempt 0\n"});
    const auto sent = m_device.Drain(200);
    ASSERT_EQ(sent.size(), 2u);
    gvcp::COMMAND_VIEW request;
    ASSERT_TRUE(gvcp::DecodeCommand(sent[1].data(), sent[1].size(), request));
    EXPECT_EQ(request.command, gvcp::GVCP_WRITEREG_CMD);
    EXPECT_EQ(request.reqId, m_id);
    EXPECT_EQ(request.length, 8);
    // One entry on the wire: address 0x0A00 as 00 00 0A 00, then the value 2, copied as the caller
    // stored it.
    const uint8_t expected[8] = {0, 0, 0x0A, 0, 0, 0, 0, 2};
    EXPECT_EQ(std::memcmp(request.payload, expected, 8), 0);
}

TEST_F(GvcpCommandTest, WriteRegWithoutAcknowledgeIsSentOnce) {
    Queue(Ack(0, 0x83, m_id, Words({1})));
    const uint32_t address = 0x0A00;
    const uint32_t value = 0;
    CWriteReg command(&m_nic, m_slot, m_device.IpNet(), &address, &value, nullptr, 1, 0,
                      m_device.PortNet());
    // Without the acknowledge flag the command does not wait, so kNoMsg is the normal outcome here
    // and does not mean that the write failed.
    EXPECT_EQ(command.GetStatus(), kNoMsg);
    const auto sent = m_device.Drain(200);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][1], 0) << "flags";
    // The queued answer stays in the socket, where a later command on the same slot would come
    // across it.
    EXPECT_EQ(m_nic.IsDataAvailable(m_slot, 30), 1) << "the answer was not read";
}

TEST_F(GvcpCommandTest, WriteRegNoAnswerTraces) {
    const uint32_t address = 0x0A00;
    const uint32_t value = 0;
    CWriteReg command(&m_nic, m_slot, m_device.IpNet(), &address, &value, nullptr, 1,
                      gvcp::kFlagAckRequired, m_device.PortNet());
    EXPECT_EQ(command.GetStatus(), kNoMsg);
    EXPECT_TRUE(m_trace.Contains("CVXPORTIXTO: No answer for write reg attempt 2\n"));
}

// ---- READMEM / WRITEMEM ----------------------------------------------------------

std::vector<uint8_t> MemAnswer(uint16_t status, uint16_t id, uint32_t address, size_t bytes,
                               int declared = -1) {
    // A memory answer starts with the echoed address, followed by the data, here 1, 2, 3 and so
    // on. A declared length lets a case state a size other than the one it carries.
    std::vector<uint8_t> payload(4 + bytes);
    wire::StoreBE32(payload.data(), address);
    for (size_t i = 0; i < bytes; ++i) {
        payload[4 + i] = static_cast<uint8_t>(i + 1);
    }
    return Ack(status, 0x85, id, payload, declared);
}

TEST_F(GvcpCommandTest, ReadMemChecksLengthAndEchoedAddress) {
    struct CASE {
        std::vector<uint8_t> answer;
        uint16_t status;
        uint32_t bytes;
    };
    // Two words are asked for, so a good answer holds 4 + 8 = 12 bytes. Unlike a register read, a
    // shorter answer is refused, as is one that echoes another address. A camera's refusal passes
    // through when its payload is empty; with a payload it becomes kError.
    const uint32_t address = 0x200;
    for (const CASE& c : std::vector<CASE>{
             {MemAnswer(0, m_id, address, 8), 0, 8},
             {MemAnswer(0, m_id, address + 4, 8), kError, 0},
             {MemAnswer(0, m_id, address, 4), kError, 0},
             {MemAnswer(0, m_id, address, 8, 14), kError, 0},
             {MemAnswer(0, m_id, address, 8, 40), kError, 0},
             {Ack(0x8003, 0x85, m_id, {}), 0x0380, 0},
             {Ack(0x8003, 0x85, m_id, Words({address})), kError, 0},
             {Ack(0, 0x87, m_id, Words({address, 1, 2})), kError, 0},
         }) {
        // Each command draws a new id, while the answers in the table were built with m_id.
        // Seeding again makes the next command use that id once more.
        const uint16_t id = SeedAndPredictId(kSeed);
        ASSERT_EQ(id, m_id);
        Queue(c.answer);
        uint8_t buffer[12];
        // The last four bytes lie beyond the 8 requested and must keep the fill value, whatever
        // the answer was.
        std::memset(buffer, 0xEE, sizeof(buffer));
        CReadMem command(&m_nic, m_slot, m_device.IpNet(), address, buffer, nullptr, 2,
                         m_device.PortNet());
        EXPECT_EQ(command.GetStatus(), c.status);
        EXPECT_EQ(command.GetByteCount(), c.bytes);
        if (c.bytes == 8) {
            EXPECT_EQ(buffer[0], 1);
            EXPECT_EQ(buffer[7], 8);
        }
        EXPECT_EQ(buffer[8], 0xEE);
        // Clears the requests of this round from the device's socket before the next case.
        m_device.Drain();
    }
}

TEST_F(GvcpCommandTest, ReadMemSendsAddressAndByteCount) {
    const uint32_t address = 0x10000;
    uint8_t buffer[528];
    // The count is given in words and sent in bytes: 132 * 4 = 528. No answer is queued, so the
    // command runs through its retries and the first datagram is examined.
    CReadMem command(&m_nic, m_slot, m_device.IpNet(), address, buffer, nullptr, 132,
                     m_device.PortNet());
    EXPECT_TRUE(m_trace.Contains("CVXPORTIXTO: No answer for read mem attempt 0\n"));
    const auto sent = m_device.Drain(200);
    ASSERT_FALSE(sent.empty());
    gvcp::COMMAND_VIEW request;
    ASSERT_TRUE(gvcp::DecodeCommand(sent[0].data(), sent[0].size(), request));
    EXPECT_EQ(request.command, gvcp::GVCP_READMEM_CMD);
    EXPECT_EQ(request.length, 8);
    EXPECT_EQ(wire::LoadBE32(request.payload), address);
    EXPECT_EQ(wire::LoadBE32(request.payload + 4), 528u);
}

TEST_F(GvcpCommandTest, WriteMemIndexRulesAndWrongAnswerRetries) {
    struct CASE {
        std::vector<std::vector<uint8_t>> answers;
        uint16_t status;
        uint32_t sent;
    };
    // Three words are written to 0x400 up to 0x40B. After a failure the reported address must lie
    // in that range: 0x404 passes the camera's status on, while 0x40C and 0x3FC give kError. After
    // a success both 0x400 and 0x408 are accepted. A wrong answer code costs an attempt; if
    // nothing better follows, three requests are sent and the status is kError.
    const uint32_t address = 0x400;
    for (const CASE& c : std::vector<CASE>{
             {{Ack(0, 0x87, m_id, Words({address + 8}))}, 0, 1},
             {{Ack(0x8004, 0x87, m_id, Words({address + 4}))}, 0x0480, 1},
             {{Ack(0x8004, 0x87, m_id, Words({address + 12}))}, kError, 1},
             {{Ack(0x8004, 0x87, m_id, Words({address - 4}))}, kError, 1},
             {{Ack(0, 0x83, m_id, Words({0})), Ack(0, 0x87, m_id, Words({address}))}, 0, 2},
             {{Ack(0, 0x83, m_id, Words({0}))}, kError, 3},
         }) {
        SeedAndPredictId(kSeed);
        for (const auto& answer : c.answers) {
            Queue(answer);
        }
        const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        CWriteMem command(&m_nic, m_slot, m_device.IpNet(), address, data, nullptr, 3,
                          m_device.PortNet());
        EXPECT_EQ(command.GetStatus(), c.status);
        EXPECT_EQ(command.GetAttemptsSent(), c.sent);
        const auto sent = m_device.Drain(100);
        ASSERT_FALSE(sent.empty());
        // Header, address and data: 8 + 4 + 12 = 24 bytes, with the data from offset 12 on,
        // unchanged in byte order.
        EXPECT_EQ(sent[0].size(), 8u + 4 + 12);
        EXPECT_EQ(std::memcmp(sent[0].data() + 12, data, 12), 0);
    }
}

// ---- DISCOVERY, PACKETRESEND -----------------------------------------------------

gvcp::DISCOVERY_ACK Record(uint8_t lastMacByte, const char* model) {
    // The records differ in the last MAC byte and the model name. The address inside is the
    // device's even when another peer sends the record, so a test can see which of the two
    // addresses the command reports.
    gvcp::DISCOVERY_ACK record{};
    const uint8_t mac[6] = {0x00, 0x30, 0x53, 0x0A, 0x0B, lastMacByte};
    record.SetMac(mac);
    record.currentIp.Set(kDeviceIp);
    gvcp::SetText(record.modelName, sizeof(record.modelName), model);
    return record;
}

std::vector<uint8_t> DiscoveryAnswer(const gvcp::DISCOVERY_ACK& record, uint16_t id) {
    std::vector<uint8_t> out(gvcp::kHeaderSize + sizeof(record));
    gvcp::EncodeDiscoveryAck(out.data(), out.size(), id, record);
    return out;
}

// Answers are filtered by id, answer code and source port, then merged into devices. Several peers
// share the device's port, because an answer from another port is ignored.
TEST_F(GvcpCommandTest, DiscoveryKeepsOnlyAnswersToItsOwnRequest) {
    // A second camera answers from its own address, on the GVCP port as cameras do.
    CPeer second(kOtherIp, m_device.Port());
    Queue(DiscoveryAnswer(Record(0x0C, "X1"), m_id));
    second.SendTo(m_port, DiscoveryAnswer(Record(0x0D, "X2"), m_id));
    Queue(DiscoveryAnswer(Record(0x0C, "X1"), m_id));  // its answer to the other broadcast
    Queue(DiscoveryAnswer(Record(0x0E, "stale"), static_cast<uint16_t>(m_id + 1)));
    Queue(Ack(0, gvcp::GVCP_READREG_ACK, m_id, Words({1})));  // wrong answer code
    Queue(Ack(0x8001, 0x03, m_id, {}));                       // empty: status only
    std::vector<uint8_t> cut = DiscoveryAnswer(Record(0x0F, "cut"), m_id);
    cut.resize(100);  // claims 248 bytes, carries 92: not stored
    second.SendTo(m_port, cut);
    CPeer third(kOtherIp + 1, m_device.Port());
    third.SendTo(m_port, Ack(0x8001, 0x03, m_id, {}));  // a device with only a status
    Queue({1, 2, 3});                                   // not even a header
    CPeer foreign(kOtherIp);
    foreign.SendTo(m_port, DiscoveryAnswer(Record(0x10, "foreign"), m_id));  // not port 3956
    // Kept to show that a discovery leaves the global registers as it found them, since the other
    // commands work with the same values.
    const uint32_t timeoutBefore = TLCRegVal(TLC_REGISTER_COMM_TIMEOUT);
    CDiscovery discovery(&m_nic, m_slot, 0, 0, m_device.PortNet());
    // The six are X1 twice, X2, the empty answer from the device, the cut one and the status from
    // the third peer. The other id, the wrong code, the three bytes and the foreign port do not
    // count.
    EXPECT_EQ(discovery.GetAnswers(), 6u);
    // X1 (answering twice), X2 (whose cut answer adds nothing) and the status-only device.
    EXPECT_EQ(discovery.GetCount(), 3u);
    ASSERT_EQ(discovery.GetAcks().size(), 2u);
    EXPECT_EQ(gvcp::GetText(discovery.GetAcks()[0].modelName, 32), "X1");
    EXPECT_EQ(gvcp::GetText(discovery.GetAcks()[1].modelName, 32), "X2");
    EXPECT_EQ(discovery.GetMacs()[0].bytes[5], 0x0C);
    EXPECT_EQ(discovery.GetIPs()[0], m_device.IpNet());
    // The address comes from the sender of the datagram: the record of X2 itself holds the
    // device's address.
    EXPECT_EQ(discovery.GetIPs()[1], htonl(kOtherIp));
    // An error status from a device that sent no record still becomes the status of the whole
    // command, although two cameras were found.
    EXPECT_EQ(discovery.GetStatus(), 0x0180);
    EXPECT_EQ(discovery.GetAttemptsSent(), 2u) << "directed and limited broadcast";
    EXPECT_EQ(TLCRegVal(TLC_REGISTER_COMM_TIMEOUT), timeoutBefore);
    EXPECT_EQ(TLCRegVal(TLC_REGISTER_NUM_OF_RETRIES), 3u);
}

// With a target given, other devices that answer earlier are still kept, but the target's own
// answer ends the reading. Hence X2 stands first, X1 second, and the record behind them stays in
// the socket.
TEST_F(GvcpCommandTest, UnicastDiscoveryEndsWithItsTargetsAnswer) {
    CPeer second(kOtherIp, m_device.Port());
    second.SendTo(m_port, DiscoveryAnswer(Record(0x0D, "X2"), m_id));
    Queue(DiscoveryAnswer(Record(0x0C, "X1"), m_id));
    Queue(DiscoveryAnswer(Record(0x0E, "after"), m_id));  // never read
    const auto started = std::chrono::steady_clock::now();
    CDiscovery discovery(&m_nic, m_slot, 0, m_device.IpNet(), m_device.PortNet());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    ASSERT_EQ(discovery.GetAcks().size(), 2u);
    EXPECT_EQ(gvcp::GetText(discovery.GetAcks()[1].modelName, 32), "X1");
    const auto sent = m_device.Drain(100);
    ASSERT_EQ(sent.size(), 1u);
    gvcp::COMMAND_VIEW request;
    ASSERT_TRUE(gvcp::DecodeCommand(sent[0].data(), sent[0].size(), request));
    EXPECT_EQ(request.command, gvcp::GVCP_DISCOVERY_CMD);
    EXPECT_EQ(request.flags, 0x11);
    EXPECT_EQ(request.length, 0);
}

// The MAC decides when there is one. If both are zero the current address decides instead, and the
// model name plays no part: A and B at the same address count as one device.
TEST_F(GvcpCommandTest, DevicesWithoutMacAreKeptApartByAddress) {
    gvcp::DISCOVERY_ACK first = Record(0, "A");
    gvcp::DISCOVERY_ACK second = Record(0, "B");
    const uint8_t none[6] = {};
    first.SetMac(none);
    second.SetMac(none);
    second.currentIp.Set(kOtherIp);
    EXPECT_FALSE(CDiscovery::SameDevice(first, second));
    EXPECT_TRUE(CDiscovery::SameDevice(first, first));
    second.currentIp.Set(kDeviceIp);
    EXPECT_TRUE(CDiscovery::SameDevice(first, second));
    EXPECT_FALSE(CDiscovery::SameDevice(Record(1, "A"), Record(2, "A")));
    gvcp::DISCOVERY_ACK moved = Record(1, "A");
    moved.currentIp.Set(kOtherIp);
    EXPECT_TRUE(CDiscovery::SameDevice(Record(1, "A"), moved)) << "a MAC is one device";
}

TEST_F(GvcpCommandTest, DiscoveryBroadcastReachesAListenerOnTheAdapter) {
    // A listener on the wildcard address hears the directed broadcast; the answer comes
    // from the device address.
    const int listener = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint16_t listenPort = 0;
    // A random port may be taken, so up to 100 are tried. A listenPort of 0 means that no bind has
    // succeeded yet.
    for (int i = 0; i < 100 && listenPort == 0; ++i) {
        sockaddr_in any = CPeer::Address(0, RandomPort());
        if (bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) == 0) {
            listenPort = ntohs(any.sin_port);
        }
    }
    ASSERT_NE(listenPort, 0);
    // The fake camera answers from its own port, not the listener's: no answer counts.
    Queue(DiscoveryAnswer(Record(0x0C, "X1"), m_id));
    CDiscovery discovery(&m_nic, m_slot, 0, 0, htons(listenPort));
    EXPECT_EQ(discovery.GetCount(), 0u);
    EXPECT_EQ(discovery.GetStatus(), kNoMsg);
    uint8_t buffer[64];
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    // The discovery has finished by now, so its datagram is already waiting. The flag makes a
    // missing one fail the test instead of blocking it.
    const ssize_t n = recvfrom(listener, buffer, sizeof(buffer), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    close(listener);
    // A discovery request is the bare 8-byte header with no payload.
    ASSERT_EQ(n, 8);
    EXPECT_EQ(wire::LoadBE16(buffer + 2), gvcp::GVCP_DISCOVERY_CMD);
    EXPECT_EQ(from.sin_addr.s_addr, htonl(kHostIp));
}

TEST_F(GvcpCommandTest, DiscoveryThroughAnInvalidManagerSendsNothing) {
    platform::CFakeAdapterProvider provider;
    platform::SetAdapterProvider(&provider);
    platform::CManualClock clock;
    platform::CScopedClock useClock(clock);
    CTestSocketManager invalid("Socket\\none");
    // The provider is a local of this test, so it is taken out again as soon as the manager has
    // been constructed.
    platform::SetAdapterProvider(nullptr);
    CDiscovery discovery(&invalid, 0, 0, 0, m_device.PortNet());
    EXPECT_EQ(discovery.GetCount(), 0u);
    EXPECT_EQ(discovery.GetStatus(), kNoMsg);
    EXPECT_EQ(discovery.GetAttemptsSent(), 0u);
}

TEST_F(GvcpCommandTest, ResendGoesOutOnceWithoutFlags) {
    // A resend asks for no acknowledge, so it makes one attempt and leaves no trace line. The
    // payload is the channel and the block id with 2 bytes each, then the first and last packet id
    // with 4 each, 12 bytes in all.
    CResend resend(&m_nic, m_slot, m_device.IpNet(), 1, 0x1234, 10, 0x01000005, nullptr,
                   m_device.PortNet());
    const auto sent = m_device.Drain(200);
    ASSERT_EQ(sent.size(), 1u);
    gvcp::COMMAND_VIEW request;
    ASSERT_TRUE(gvcp::DecodeCommand(sent[0].data(), sent[0].size(), request));
    EXPECT_EQ(request.flags, 0);
    EXPECT_EQ(request.command, gvcp::GVCP_PACKETRESEND_CMD);
    EXPECT_EQ(request.length, 12);
    EXPECT_EQ(request.reqId, m_id);
    EXPECT_EQ(wire::LoadBE16(request.payload), 1);
    EXPECT_EQ(wire::LoadBE16(request.payload + 2), 0x1234);
    EXPECT_EQ(wire::LoadBE32(request.payload + 4), 10u);
    // The last id goes in as 0x01000005. Its upper 8 bits are cut off, which leaves 5.
    EXPECT_EQ(wire::LoadBE32(request.payload + 8), 5u) << "packet ids are 24 bits";
    EXPECT_TRUE(m_trace.Lines().empty());
}

}  // namespace
