// Local sockets to out-of-process components: message size limits, waits, and where a
// server may listen.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/LocalServer.h"
#include "tests/support/TestSupport.h"

using namespace platform;

namespace {

struct PAIR {
    CFileDescriptor a;
    CFileDescriptor b;
};

PAIR SocketPair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    return PAIR{CFileDescriptor(fds[0]), CFileDescriptor(fds[1])};
}

TEST(LocalServer, MessagesUpTo64KiBPassAndLongerOnesAreRefused) {
    PAIR pair = SocketPair();
    int size = 256 * 1024;
    setsockopt(pair.a.Get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    std::vector<uint8_t> frame;
    const std::vector<uint8_t> full(kMaxLocalFrame, 0x5A);
    ASSERT_TRUE(SendLocalFrame(pair.a.Get(), full.data(), full.size()));
    ASSERT_EQ(ReceiveLocalFrame(pair.b.Get(), frame, 1000), ELocalReceive::Ok);
    EXPECT_EQ(frame, full);

    const std::vector<uint8_t> tooLong(kMaxLocalFrame + 1, 0x5A);
    EXPECT_FALSE(SendLocalFrame(pair.a.Get(), tooLong.data(), tooLong.size()));
    // One that another sender got through is consumed and reported, not cut short.
    ASSERT_EQ(send(pair.a.Get(), tooLong.data(), tooLong.size(), 0),
              static_cast<ssize_t>(tooLong.size()));
    const uint8_t next[] = {1, 2, 3};
    ASSERT_TRUE(SendLocalFrame(pair.a.Get(), next, sizeof next));
    EXPECT_EQ(ReceiveLocalFrame(pair.b.Get(), frame, 1000), ELocalReceive::TooLong);
    ASSERT_EQ(ReceiveLocalFrame(pair.b.Get(), frame, 1000), ELocalReceive::Ok);
    EXPECT_EQ(frame, std::vector<uint8_t>(next, next + 3));
}

TEST(LocalServer, WaitsEndInATimeoutOrWhenThePeerIsGone) {
    PAIR pair = SocketPair();
    std::vector<uint8_t> frame;
    EXPECT_EQ(ReceiveLocalFrame(pair.b.Get(), frame, 20), ELocalReceive::Timeout);
    std::string why;
    EXPECT_TRUE(CheckLocalPeer(pair.b.Get(), why)) << why;
    pair.a.Reset();
    EXPECT_EQ(ReceiveLocalFrame(pair.b.Get(), frame, 1000), ELocalReceive::Closed);
}

TEST(LocalServer, AServerListensOnlyWhereNothingElseIs) {
    testsupport::CTempDir dir;
    const std::string path = dir.Path() + "/run/test.sock";
    std::string error;
    CFileDescriptor first = ListenLocalServer(path, error);
    ASSERT_TRUE(first.IsValid()) << error;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir.Path() + "/run").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_FALSE(ListenLocalServer(path, error).IsValid());
    EXPECT_NE(error.find("already listens"), std::string::npos) << error;
    CFileDescriptor client = ConnectLocalServer(path, error);
    ASSERT_TRUE(client.IsValid()) << error;
    CFileDescriptor accepted = AcceptLocalPeer(first.Get(), error);
    EXPECT_TRUE(accepted.IsValid()) << error;

    first.Reset();  // a server that ended leaves its socket: the next one replaces it
    EXPECT_TRUE(ListenLocalServer(path, error).IsValid()) << error;

    const std::string file = dir.Path() + "/run/file";
    std::ofstream(file) << "x";
    EXPECT_FALSE(ListenLocalServer(file, error).IsValid());
    ASSERT_EQ(mkdir((dir.Path() + "/open").c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir.Path() + "/open").c_str(), 0777), 0);
    EXPECT_FALSE(ListenLocalServer(dir.Path() + "/open/test.sock", error).IsValid());
    EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;
    EXPECT_FALSE(ListenLocalServer(dir.Path() + "/" + std::string(120, 'x'), error).IsValid());
}

TEST(LocalServer, ThePathComesFromTheEnvironmentOrTheRuntimeFolder) {
    setenv("LUMENAR_TEST_SOCKET", "/somewhere/s.sock", 1);
    EXPECT_EQ(LocalServerPath("LUMENAR_TEST_SOCKET", "x.sock"), "/somewhere/s.sock");
    unsetenv("LUMENAR_TEST_SOCKET");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = runtime != nullptr ? runtime : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
    EXPECT_EQ(LocalServerPath("LUMENAR_TEST_SOCKET", "x.sock"), "/run/user/77/lumenar/x.sock");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(LocalServerPath("LUMENAR_TEST_SOCKET", "x.sock"),
              "/tmp/lumenar-" + std::to_string(geteuid()) + "/x.sock");
    if (runtime != nullptr) {
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    }
}

}  // namespace
