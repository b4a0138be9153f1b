// clserCVX through its four exports, against a test server on a local socket: references,
// the bytes that travel in both directions, the caller's buffer limits and the call log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <regex>

#include "clsercvx/clserCVX.h"
#include "tests/clsercvx/UartTestServer.h"

using namespace clsercvx;
using namespace clsercvxtest;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Answers CreateInstance with created, reads with the reply text, writes with written.
struct SCRIPT {
    // With these defaults every call succeeds and a read brings back no bytes, so a test sets just
    // the field it is about.
    HRESULT created = kHrOk;
    HRESULT written = kHrOk;
    HRESULT read = kHrOk;
    std::u16string reply;
};

// Fixture whose members depend on their order: the folder is entered before anything can log, and
// m_script precedes m_server because the handler reads it. Destruction runs backwards, so the
// server thread is joined before the script and the folder go. TearDown runs ahead of all that, so
// its close still finds the server up.
class ClSerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.Entered());
        ASSERT_TRUE(m_server.IsValid());
    }
    void TearDown() override {
        if (m_ref != nullptr) {
            clSerialClose(m_ref);
        }
    }
    void Open() { ASSERT_EQ(clSerialInit(0, &m_ref), 0) << m_folder.Log(); }

    CLogFolder m_folder;
    SCRIPT m_script;
    // The handler runs on the server's thread and reads m_script without a lock, so a test may
    // change the script only between calls, not while one is in flight.
    CUartTestServer m_server{[this](const UART_CALL& call) {
        switch (call.call) {
            case EUartCall::CreateInstance:
                return Answer(m_script.created);
            case EUartCall::WriteUart:
                return Answer(m_script.written);
            case EUartCall::ReadUart:
                return Answer(m_script.read, m_script.reply);
        }
        return Answer(kHrFail);
    }};
    void* m_ref = nullptr;
};

TEST_F(ClSerialTest, OnlyPortZeroExistsAndOtherIndexesNeverReachTheServer) {
    // Starting from a non-null value, here the variable's own address, makes the later nullptr
    // check prove that the failed init cleared it.
    void* ref = &ref;
    EXPECT_EQ(clSerialInit(1, &ref), -1);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(clSerialInit(0, nullptr), -1);
    EXPECT_TRUE(m_server.Calls().empty());
    EXPECT_THAT(m_folder.Log(), Not(HasSubstr("class factory")));

    Open();
    // A count of one shows both that the refused inits left no trace and that the entry inspected
    // next is the CreateInstance call for port 0.
    ASSERT_EQ(m_server.Calls().size(), 1u);
    EXPECT_EQ(m_server.Calls()[0].clsid, kCvxRegClsid);
    EXPECT_EQ(m_server.Calls()[0].iid, kIUartIid);
}

TEST_F(ClSerialTest, WithoutAServerInitFailsAndSaysSo) {
    // This replaces the path that the fixture's server put in the variable, so that server keeps
    // running but is not the one being looked for.
    setenv(kSocketVariable, (m_folder.Path() + "/nobody-listens").c_str(), 1);
    void* ref = &ref;
    EXPECT_EQ(clSerialInit(0, &ref), -1);
    EXPECT_EQ(ref, nullptr);
    EXPECT_THAT(m_folder.Log(),
                HasSubstr("Get the class factory interface for the CVXReg class...\nFailed!\n"));
}

TEST_F(ClSerialTest, ARefusedCreateFailsWithItsResultInTheLog) {
    // The log prints the result as a signed 32-bit decimal: 0x80040154 appears as -2147221164.
    m_script.created = kHrClassNotRegistered;
    void* ref = &ref;
    EXPECT_EQ(clSerialInit(0, &ref), -1);
    EXPECT_EQ(ref, nullptr);
    EXPECT_THAT(m_folder.Log(), HasSubstr("Create the CVXReg object and get back the IUART "
                                          "interface...\nCreateInstance() UART failed, ret "
                                          "-2147221164\n"));
}

TEST_F(ClSerialTest, EveryByteValueTravelsBothWaysUnchanged) {
    Open();
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        // Counting down, value 0 gives 0xFF, value 127 gives 0x80 and value 255 gives 0x00, so
        // each byte value occurs exactly once.
        bytes.push_back(static_cast<char>(255 - value));  // 0x80.. first, a zero byte last
    }
    uint32_t size = static_cast<uint32_t>(bytes.size());
    ASSERT_EQ(clSerialWrite(m_ref, bytes.data(), &size, 0), 0);
    EXPECT_EQ(size, 256u);
    // The server records a call before answering it, so once clSerialWrite has returned, the last
    // entry is that write.
    const UART_CALL write = m_server.Calls().back();
    ASSERT_EQ(write.call, EUartCall::WriteUart);
    EXPECT_EQ(write.datalen, 256u);
    ASSERT_EQ(write.data.size(), 256u);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Without the cast, a signed char holding 0xFF would compare as -1 against 255 and fail.
        EXPECT_EQ(write.data[i], static_cast<uint8_t>(bytes[i])) << i;
    }

    m_script.reply = write.data;  // the test server echoes it
    // The filler differs from the terminator, and 300 leaves 44 bytes beyond the reply, so the
    // checks below can tell written bytes from untouched ones.
    std::string back(300, '\x55');
    size = 300;
    ASSERT_EQ(clSerialRead(m_ref, back.data(), &size, 0), 0);
    ASSERT_EQ(size, 256u);
    EXPECT_EQ(back.substr(0, 256), bytes);
    EXPECT_EQ(back[256], '\0');  // room left: a terminator follows
    EXPECT_EQ(back[257], '\x55');
    EXPECT_EQ(m_server.Calls().back().datalen, 300u);  // asked for the caller's capacity
}

TEST_F(ClSerialTest, WriteSendsExactlyTheCountedBytesUpTo8191) {
    Open();
    struct CASE {
        uint32_t size;
        uint32_t sent;
    };
    std::string buffer(9000, 'x');
    buffer[2] = '\0';  // the count decides, not a terminator
    // An empty write still reaches the server, with a count of 0. The 9000-byte one is shortened,
    // not refused: it returns 0 and reports 8191 through size, so a caller learns from size how
    // much went out.
    for (const CASE c : {CASE{5, 5}, CASE{0, 0}, CASE{8191, 8191}, CASE{9000, 8191}}) {
        uint32_t size = c.size;
        ASSERT_EQ(clSerialWrite(m_ref, buffer.data(), &size, 0), 0) << c.size;
        EXPECT_EQ(size, c.sent);
        const UART_CALL write = m_server.Calls().back();
        EXPECT_EQ(write.datalen, c.sent);
        EXPECT_EQ(write.data,
                  BytesToLatin1(reinterpret_cast<const uint8_t*>(buffer.data()), c.sent));
    }
}

TEST_F(ClSerialTest, ReadNeverWritesPastTheCapacityWhateverTheServerSends) {
    Open();
    m_script.reply = std::u16string(50, u'A');
    for (int i = 0; i < 50; ++i) {
        // Letters that change with the position expose a wrong offset as well as a wrong length:
        // index 0 gives 'A', 25 gives 'Z' and 26 gives 'A' again.
        m_script.reply[i] = static_cast<char16_t>('A' + i % 26);
    }
    char buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    uint32_t size = 10;
    ASSERT_EQ(clSerialRead(m_ref, buffer, &size, 0), 0);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::string(buffer, 10), "ABCDEFGHIJ");
    // Bytes 10 to 15 lie past the stated capacity. Byte 10 matters most: when the data fills the
    // capacity, no terminator may be added after it.
    for (size_t i = 10; i < sizeof buffer; ++i) {
        EXPECT_EQ(static_cast<uint8_t>(buffer[i]), 0xEE) << "guard byte " << i;
    }
    EXPECT_EQ(m_server.Calls().back().datalen, 10u);

    // Capacity 0 has no room for anything: refused before the server is asked.
    const size_t calls = m_server.Calls().size();
    size = 0;
    EXPECT_EQ(clSerialRead(m_ref, buffer, &size, 0), -1);
    EXPECT_EQ(clSerialRead(m_ref, nullptr, &size, 0), -1);
    EXPECT_EQ(clSerialRead(m_ref, buffer, nullptr, 0), -1);
    // An unchanged count shows that the refusals were decided in the library, since any request
    // would have added an entry.
    EXPECT_EQ(m_server.Calls().size(), calls);
}

TEST_F(ClSerialTest, AnEmptyReadIsSuccessWithNothing) {
    Open();
    // The script's reply is empty by default, so only the terminator may replace a 'q', and only
    // the first one.
    char buffer[4] = {'q', 'q', 'q', 'q'};
    uint32_t size = 4;
    ASSERT_EQ(clSerialRead(m_ref, buffer, &size, 0), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'q');
}

TEST_F(ClSerialTest, NullForeignClosedAndTwiceClosedReferencesAreRefused) {
    Open();
    void* closed = m_ref;
    ASSERT_EQ(clSerialClose(closed), 0);
    // Cleared so that TearDown does not close the same reference a second time.
    m_ref = nullptr;
    int foreign = 0;
    char buffer[8] = "abc";
    // The three kinds are null, an address that clSerialInit never handed out, and a reference
    // that was valid until its close. Each must be refused by all three functions.
    for (void* ref : {static_cast<void*>(nullptr), static_cast<void*>(&foreign), closed}) {
        uint32_t size = 3;
        EXPECT_EQ(clSerialWrite(ref, buffer, &size, 0), -1);
        EXPECT_EQ(clSerialRead(ref, buffer, &size, 0), -1);
        EXPECT_EQ(clSerialClose(ref), -1);
    }
    EXPECT_EQ(m_server.CountCalls(EUartCall::WriteUart), 0u);
    EXPECT_EQ(m_server.CountCalls(EUartCall::ReadUart), 0u);
    EXPECT_THAT(m_folder.Log(), HasSubstr(":clSerialWrite entered\n\n:clSerialWrite ERROR - no "
                                          "pUART\n\n"));
}

TEST_F(ClSerialTest, FailedCallsReturnMinusOneAndLogTheResult) {
    Open();
    m_script.written = kHrFail;
    m_script.read = kHrInvalidArgument;
    char buffer[8] = "abc";
    uint32_t size = 3;
    EXPECT_EQ(clSerialWrite(m_ref, buffer, &size, 0), -1);
    EXPECT_EQ(clSerialRead(m_ref, buffer, &size, 0), -1);
    const std::string log = m_folder.Log();
    EXPECT_THAT(log, HasSubstr("WriteUART Error, return value is: -2147467259"));
    EXPECT_THAT(log, HasSubstr("ReadUART Error, return value is: -2147024809"));
    // The connection is still in step: the next call works.
    m_script.read = kHrOk;
    m_script.reply = u"ok";
    // size is capacity on the way in and byte count on the way out, so it has to be set again
    // before each read.
    size = 8;
    ASSERT_EQ(clSerialRead(m_ref, buffer, &size, 0), 0);
    EXPECT_EQ(std::string(buffer, size), "ok");
}

TEST_F(ClSerialTest, LogEntriesAreAppendedInTheirFormat) {
    { std::ofstream(m_folder.Path() + "/urt.log") << "earlier entries\n"; }
    Open();
    char buffer[4] = "hi";
    uint32_t size = 2;
    ASSERT_EQ(clSerialWrite(m_ref, buffer, &size, 0), 0);
    size = 4;
    ASSERT_EQ(clSerialRead(m_ref, buffer, &size, 0), 0);
    // Closed here and not in TearDown, because the Close entry must be in the log before it is
    // read below.
    ASSERT_EQ(clSerialClose(m_ref), 0);
    m_ref = nullptr;
    const std::string log = m_folder.Log();
    const std::string date = "OS date:\\t\\d\\d/\\d\\d/\\d\\d\\t\\n";
    const std::string time = "OS time:\\t\\d\\d:\\d\\d:\\d\\d\\t";
    // regex_match has to cover the whole log, so an extra, missing or reordered entry fails the
    // test. The Close entry carries a time but no date, unlike the other three.
    const std::regex expected(
        "earlier entries\\n" + date + time + ":Init\\n\\n" +
        "Initialize the COM runtime\\.\\.\\.\\n"
        "Get the class factory interface for the CVXReg class\\.\\.\\.\\n"
        "Create the CVXReg object and get back the IUART interface\\.\\.\\.\\n" +
        date + time + ":clSerialWrite entered\\n\\n" + date + time + ":clSerialRead\\n\\n" + time +
        ":Close\\n\\*{38}\\n\\n");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST_F(ClSerialTest, AnUnwritableLogIsNoError) {
    // A folder under that name stops the file from being opened for writing even when the tests
    // run as root, which permission bits would not.
    ASSERT_EQ(mkdir((m_folder.Path() + "/urt.log").c_str(), 0700), 0);  // a folder in its place
    Open();
    char buffer[4] = "hi";
    uint32_t size = 2;
    EXPECT_EQ(clSerialWrite(m_ref, buffer, &size, 0), 0);
}

TEST_F(ClSerialTest, AServerThatDoesNotAnswerInTimeLosesTheReference) {
    std::atomic<bool> slow{true};
    // Constructed after the fixture's server, this one takes over the socket variable, so the init
    // below connects here. exchange(false) yields true once, so only the first read stalls; any
    // later one would be answered at once with "next".
    CUartTestServer stalled([&](const UART_CALL& call) {
        if (call.call == EUartCall::ReadUart && slow.exchange(false)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            return Answer(kHrOk, u"late");
        }
        return Answer(kHrOk, u"next");
    });
    setenv(kTimeoutVariable, "100", 1);
    void* ref = nullptr;
    ASSERT_EQ(clSerialInit(0, &ref), 0);
    // The variable is needed only during init: the read below still times out after it has been
    // removed.
    unsetenv(kTimeoutVariable);
    char buffer[8];
    uint32_t size = 8;
    EXPECT_EQ(clSerialRead(ref, buffer, &size, 0), -1);
    // The handler returns nothing but kHrOk, so this failure result originates on the library's
    // side.
    EXPECT_THAT(m_folder.Log(), HasSubstr("ReadUART Error, return value is: -2147417825"));
    // The late answer must never pass for the answer to the next call.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    size = 8;
    // By now the 400 ms stall is over and the server could answer, yet the read must fail: after a
    // timeout the reference stays unusable, though it can still be closed.
    EXPECT_EQ(clSerialRead(ref, buffer, &size, 0), -1);
    EXPECT_EQ(clSerialClose(ref), 0);
}

TEST_F(ClSerialTest, AServerOfAnotherUserIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a server as another user";
    }
    const std::string folder = m_folder.Path() + "/shared";
    ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0);  // so the other user reaches it
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // mkdir's mode is reduced by the umask, so chmod is what really lets the other user create a
    // socket here.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const std::string path = folder + "/cvxreg.sock";
    // The child writes to this pipe once it listens. Without that wait, init could fail merely
    // because no socket existed yet, and the test would prove nothing.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // In the child the group is changed first, since after setuid it would no longer have the
    // right to do so. It leaves through _exit, which skips the parent's exit handlers and buffered
    // output.
    if (child == 0) {
        // Another user's server: nothing but a listening socket.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(1);
        }
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 4) != 0) {
            _exit(2);
        }
        (void)!write(ready[1], "r", 1);
        // Keeps the listening socket open until the parent kills this process.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that exits early makes the read return 0 and the
    // assertion fail, where it would otherwise block forever.
    close(ready[1]);
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1);
    close(ready[0]);
    setenv(kSocketVariable, path.c_str(), 1);
    void* ref = &ref;
    EXPECT_EQ(clSerialInit(0, &ref), -1);
    EXPECT_EQ(ref, nullptr);
    EXPECT_THAT(m_folder.Log(), HasSubstr("CVXReg class...\nFailed!\n"));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace
