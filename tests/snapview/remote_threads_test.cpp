// Remote control over a real Unix socket: register reads and writes, search then open,
// posted results, requests without a current camera window, a peer of another user refused
// (snapview-remote run through setpriv), broken frames, and requests held while a modal box
// is open. The client runs on its own thread while the UI thread serves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "snapview/remote/RemoteClient.h"
#include "tests/snapview/SnapviewHarness.h"
#include "tests/support/NetNamespace.h"

namespace {

using namespace snapview;
using snapviewtest::AddCamera;
using snapviewtest::CHarness;
using snapviewtest::WaitUntil;

// Prompts whose "a box is open" state the test sets.
class CHeldPrompts final : public IPrompts {
public:
    // Answers at once without showing anything, so a test using these prompts cannot block on a
    // box.
    EAnswer MessageBox(QWidget*, const QString&, const QString&, EIcon, EButtons) override {
        return EAnswer::Yes;
    }
    // A null string is also what Qt's own file dialogs return when the user cancels.
    QString GetSaveFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return QString();
    }
    QString GetOpenFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return QString();
    }
    // Sets the base class's count directly, with no real box. While it is nonzero the server holds
    // requests back; setting it to 0 lets them through.
    void SetOpen(int count) { m_open = count; }
};

// The outcome of one exchange. The ok flag says that a reply arrived, not that the command worked:
// a register read that times out in the camera still has ok true, with the failure in
// reply.status. Frames posted ahead of the reply are kept in posted in order of arrival.
struct CALL {
    bool ok = false;
    std::string error;
    REMOTE_REPLY reply;
    std::vector<REMOTE_REPLY> posted;
};

class RemoteTest : public ::testing::Test {
protected:
    // The camera is added before the application starts. The ASSERTs are fatal, so without a
    // server listening on the expected path gtest skips the test body.
    void SetUp() override {
        AddCamera(m_harness->Fake(), "Filter\\eth1", "CAM");
        m_harness->Start();
        ASSERT_NE(m_harness->App().RemoteServer(), nullptr);
        ASSERT_EQ(m_harness->App().RemoteServer()->Path(), m_harness->SocketPath());
    }

    // Connects once (first call) and sends one request, serving the UI meanwhile.
    CALL Call(const std::string& name, int64_t wParam = 0, int64_t lParam = 0,
              const std::string& data = "") {
        REMOTE_REQUEST request;
        request.name = name;
        request.wParam = wParam;
        request.lParam = lParam;
        request.data = data;
        // The client blocks until its reply comes, and the reply is produced on this thread, so
        // calling it here directly would wait forever. The request is copied into the task;
        // m_client and m_connected need no lock because Call does not return before the task has
        // ended.
        auto result = std::async(std::launch::async, [this, request] {
            CALL call;
            if (!m_connected) {
                // The connection is kept for later calls, so a client window registered by one
                // call still applies to the next. A failed attempt leaves the flag false, and the
                // next call tries again.
                m_connected = m_client.Connect(m_harness->SocketPath(), call.error);
                if (!m_connected) {
                    return call;
                }
            }
            // The client's limit of 20000 is below the 30000 of the wait further down, so a lost
            // reply ends as a client error with its text and not as an expired wait.
            call.ok = m_client.Call(
                request, call.reply, 20000,
                [&call](const REMOTE_REPLY& posted) { call.posted.push_back(posted); }, call.error);
            return call;
        });
        WaitUntil(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            30000);
        return result.get();
    }

    // Brings a test to the state most window commands need: a current camera window. The search
    // must come first, because opening without one is answered with -1.
    void SearchAndOpen() {
        CALL search = Call("WM_MYMSG_SEARCHDEVICE");
        ASSERT_TRUE(search.ok) << search.error;
        EXPECT_EQ(search.reply.result, 0);
        CALL open = Call("WM_MYMSG_OPENDEVICE");
        ASSERT_TRUE(open.ok) << open.error;
        ASSERT_NE(m_harness->Window().CurrentCameraWindow(), nullptr);
        // Opening answers with the new window's id, where the search answered with a plain 0.
        EXPECT_EQ(open.reply.result, m_harness->Window().CurrentCameraWindow()->WindowId());
    }

    // Declared before m_client, so it is destroyed after it: the client goes away while the server
    // still exists.
    std::unique_ptr<CHarness> m_harness = std::make_unique<CHarness>(true);
    CRemoteClient m_client;
    bool m_connected = false;
};

TEST_F(RemoteTest, SearchOpenThenWriteAndReadRegisters) {
    SearchAndOpen();
    CALL write = Call("WM_MYMSG_WRITE_REGISTER", 0x0938, 0x1234);
    ASSERT_TRUE(write.ok) << write.error;
    EXPECT_EQ(write.reply.status, 0);
    EXPECT_EQ(m_harness->Fake().Register("CAM", 0x0938), 0x1234u);

    // This value equals -6 as a signed number. It must come back in reply.value with hasValue set,
    // leaving status at 0.
    m_harness->Fake().SetRegister("CAM", 0x0A04, 0xFFFFFFFA);
    CALL read = Call("WM_MYMSG_READ_REGISTER", 0x0A04);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.reply.status, 0) << "a value that looks like a status is still a value";
    EXPECT_TRUE(read.reply.hasValue);
    EXPECT_EQ(read.reply.value, 0xFFFFFFFAu);
    EXPECT_TRUE(read.posted.empty()) << "no client window registered";
    EXPECT_TRUE(m_harness->Prompts().boxes.empty());
}

TEST_F(RemoteTest, FailedRegisterAccessIsShownAndAnsweredWithItsStatus) {
    SearchAndOpen();
    // The fake camera fails the read, so the answer carries that status and no value. The exchange
    // itself still succeeds, which is why ok is asserted true.
    m_harness->Fake().Inject("GCReadData", GC_ERR_TIMEOUT, "CAM");
    CALL read = Call("WM_MYMSG_READ_REGISTER", 0x0A00);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.reply.status, GC_ERR_TIMEOUT);
    EXPECT_FALSE(read.reply.hasValue);
    m_harness->Fake().Inject("GCWriteData", GC_ERR_ACCESS_DENIED, "CAM");
    CALL write = Call("WM_MYMSG_WRITE_REGISTER", 0x0A00, 2);
    EXPECT_EQ(write.reply.status, GC_ERR_ACCESS_DENIED);
    const auto& boxes = m_harness->Prompts().boxes;
    // One box for each failed access, in the order of the calls. The texts carry the decimal
    // status and the address in hexadecimal, so 0x0A00 appears as 0xa00.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "KVS-Software");
    EXPECT_EQ(boxes[0].text, "read error. error code = -8, address = 0xa00");
    EXPECT_EQ(boxes[1].text, "write error. error code = -4, address = 0xa00");
}

TEST_F(RemoteTest, ConnectedClientGetsTheReadPostedFirst) {
    SearchAndOpen();
    m_harness->Fake().SetRegister("CAM", 0x0A00, 2);
    // Registers a client window. Without this step the same kind of read posts nothing, as the
    // first test of this fixture shows.
    CALL connect = Call("WM_MYMSG_CONNECT", 4242);
    EXPECT_EQ(connect.reply.result, 0);
    CALL read = Call("WM_MYMSG_READ_REGISTER", 0x0A00);
    // The posted frame reaches the client before the reply does, or Call would have returned
    // without collecting it. Its lParam carries the register's value, 2, which the reply repeats.
    ASSERT_EQ(read.posted.size(), 1u);
    EXPECT_EQ(read.posted[0].name, "WM_MYMSG_GET_RESULT");
    EXPECT_EQ(read.posted[0].result, 11);
    EXPECT_EQ(read.posted[0].lParam, 2);
    EXPECT_EQ(read.reply.value, 2u);
}

TEST_F(RemoteTest, WithoutACurrentWindowEverythingAnswersMinusOne) {
    // Taken before the loop, so that reads made while starting up do not count; the commands below
    // must not reach the camera.
    const int reads = m_harness->Fake().Calls("GCReadData");
    for (const char* name :
         {"WM_MYMSG_READ_REGISTER", "WM_MYMSG_WRITE_REGISTER", "WM_MYMSG_VIDEOPLAY",
          "WM_MYMSG_VIDEOSTOP", "WM_MYMSG_FITWND", "WM_MYMSG_ANCONNECT", "WM_MYMSG_SHOW_WFM",
          "WM_COPYDATA", "WM_MYMSG_OPENDEVICE", "WM_MYMSG_NO_SUCH_MESSAGE"}) {
        // A refused command is still answered: ok stays true and the result is -1. That holds for
        // an unknown message name and for opening before a search, and the one connection serves
        // all ten requests.
        CALL call = Call(name, 0x0A00);
        ASSERT_TRUE(call.ok) << name << ": " << call.error;
        EXPECT_EQ(call.reply.result, -1) << name;
        EXPECT_TRUE(call.posted.empty());
    }
    EXPECT_EQ(m_harness->Fake().Calls("GCReadData"), reads);
}

TEST_F(RemoteTest, WindowMessagesWithACurrentWindow) {
    SearchAndOpen();
    EXPECT_EQ(Call("WM_MYMSG_SHOW_ADJ").reply.result, 0);
    EXPECT_EQ(Call("WM_MYMSG_GET_AVERAGE").reply.result, -1);
    EXPECT_EQ(Call("WM_MYMSG_FITWND", 0, 1).reply.result, 0);
    // The data has no terminating NUL, so no path can be taken from it and the message fails even
    // though a window is current.
    EXPECT_EQ(Call("WM_COPYDATA", 0, 0, "/tmp/unterminated.bmp").reply.result, -1);
    // Closes the camera window, so it has to follow the commands that need one. The next VIDEOSTOP
    // then gets -1.
    EXPECT_EQ(Call("WM_MYMSG_ANCONNECT").reply.result, 0);
    EXPECT_EQ(m_harness->Window().CameraWindowCount(), 0u);
    EXPECT_EQ(Call("WM_MYMSG_VIDEOSTOP").reply.result, -1) << "the window is gone";
}

TEST_F(RemoteTest, BrokenFrameEndsOnlyThatConnection) {
    // A second client, so that the junk does not touch the fixture's own connection.
    CRemoteClient rogue;
    std::string error;
    ASSERT_TRUE(rogue.Connect(m_harness->SocketPath(), error)) << error;
    ASSERT_TRUE(rogue.SendRaw("JUNKJUNKJUNK", error));
    REMOTE_REPLY reply;
    // Receiving blocks until the server drops the connection, which it does on this thread, so it
    // runs in a task. The exact text is compared because a timeout would also make Receive return
    // false.
    auto closed = std::async(std::launch::async, [&] {
        std::string why;
        return !rogue.Receive(reply, 10000, nullptr, why) &&
               why == "Snapview closed the connection";
    });
    WaitUntil(
        [&] { return closed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_TRUE(closed.get());
    // The fixture's client connects here for the first time, which shows that the server still
    // accepts and answers others.
    EXPECT_TRUE(Call("WM_MYMSG_CONNECT").ok);
}

TEST_F(RemoteTest, PeerOfAnotherUserIsRefused) {
    // Changing the user and group ids with setpriv takes root's rights.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as another user";
    }
    // Let the other user reach the socket, so that only the peer check stands in the way.
    const std::string folder =
        m_harness->SocketPath().substr(0, m_harness->SocketPath().rfind('/'));
    // Cuts the last part off twice: "/r/f/s.sock" gives the folder "/r/f" and then "/r". Both need
    // opening up, since reaching a socket takes search permission on each folder above it.
    const std::string runtime = folder.substr(0, folder.rfind('/'));
    ASSERT_EQ(chmod(runtime.c_str(), 0711), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
    // Connecting to a Unix socket on Linux needs write permission on the socket file.
    ASSERT_EQ(chmod(m_harness->SocketPath().c_str(), 0777), 0);
    const int opens = m_harness->Fake().Calls("TLOpen");
    auto run = std::async(std::launch::async, [this] {
        std::string output;
        // The supplementary groups are cleared as well, so the child keeps no group access of
        // root's. RunCommand waits for the child, hence the task: this thread must be free to turn
        // the peer away.
        const int status = testsupport::RunCommand(
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", SNAPVIEW_REMOTE_PROGRAM,
             "--socket", m_harness->SocketPath(), "--timeout", "10", "SEARCHDEVICE"},
            &output);
        return std::make_pair(status, output);
    });
    WaitUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              30000);
    const auto [status, output] = run.get();
    EXPECT_EQ(status, 1) << output;
    // Refused at once: the request finds the connection closed or broken.
    EXPECT_NE(output.find("connection"), std::string::npos) << output;
    EXPECT_EQ(m_harness->App().RemoteServer()->RefusedPeers(), 1);
    // The count was taken before the client ran, so an equal count shows that its search was not
    // carried out.
    EXPECT_EQ(m_harness->Fake().Calls("TLOpen"), opens) << "nothing ran";
    // The same program as this user is served.
    auto mine = std::async(std::launch::async, [this] {
        std::string output;
        const int status = testsupport::RunCommand(
            {SNAPVIEW_REMOTE_PROGRAM, "--socket", m_harness->SocketPath(), "CONNECT"}, &output);
        return std::make_pair(status, output);
    });
    WaitUntil([&] { return mine.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              30000);
    const auto [myStatus, myOutput] = mine.get();
    EXPECT_EQ(myStatus, 0);
    EXPECT_EQ(myOutput, "result 0\n");
}

TEST(RemoteServer, RequestsWaitWhileAModalBoxIsOpen) {
    auto prompts = std::make_unique<CHeldPrompts>();
    // The harness takes ownership in the next line; this plain pointer keeps access to the prompts
    // and is valid as long as the harness holds them.
    CHeldPrompts* held = prompts.get();
    CHarness harness(true, std::move(prompts));
    harness.Start();
    // Set after Start, so that the application comes up with no box open.
    held->SetOpen(1);
    CRemoteClient client;
    std::string error;
    ASSERT_TRUE(client.Connect(harness.SocketPath(), error));
    auto call = std::async(std::launch::async, [&] {
        REMOTE_REQUEST request;
        request.name = "WM_MYMSG_CONNECT";
        REMOTE_REPLY reply;
        std::string why;
        return client.Call(request, reply, 20000, nullptr, why);
    });
    auto ready = [&] {
        return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    // Waits out the full 300 when all is well, since the reply must not come. The client's own
    // limit of 20000 is far longer, so it is still waiting when the box closes.
    EXPECT_FALSE(WaitUntil(ready, 300)) << "answered while a box was open";
    held->SetOpen(0);
    EXPECT_TRUE(WaitUntil(ready));
    EXPECT_TRUE(call.get());
}

TEST(RemoteServer, SecondSnapviewDoesNotTakeTheSocket) {
    CHarness first(true);
    first.Start();
    // The handler does nothing because Listen is expected to fail before any request could arrive.
    CRemoteServer second([](const REMOTE_REQUEST&, int, CRemoteServer::ReplyFunction) {}, nullptr);
    std::string error;
    EXPECT_FALSE(second.Listen(first.SocketPath(), error));
    EXPECT_NE(error.find("already listens"), std::string::npos) << error;
}

TEST(RemoteServer, FolderOthersCanWriteIsRefused) {
    testsupport::CTempDir dir;
    ASSERT_EQ(mkdir((dir.Path() + "/open").c_str(), 0777), 0);
    // The mode given to mkdir is reduced by the process's umask, so chmod is needed to make the
    // folder really writable by others.
    ASSERT_EQ(chmod((dir.Path() + "/open").c_str(), 0777), 0);
    // There is no harness in this test to set up the application, so it is done here before the
    // server is built.
    snapviewtest::Application();
    CRemoteServer server([](const REMOTE_REQUEST&, int, CRemoteServer::ReplyFunction) {}, nullptr);
    std::string error;
    EXPECT_FALSE(server.Listen(dir.Path() + "/open/snapview.sock", error));
    EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;
}

}  // namespace
