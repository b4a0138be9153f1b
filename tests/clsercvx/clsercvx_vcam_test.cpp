// End to end: the virtual camera (with its loop-back serial device) in one private network
// namespace, cvxreg-server serving it from the other, and a C program that loads clserCVX by
// name, as Camera Link serial tools do, writing bytes to the camera's serial port and
// reading the same bytes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/clsercvx/UartTestServer.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VcamSession.h"

using namespace testsupport;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

bool WaitForFile(const std::string& path, CNamespaceProcess& owner, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    struct stat info {};
    while (std::chrono::steady_clock::now() < deadline && owner.Running()) {
        if (stat(path.c_str(), &info) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(ClSerialVcam, BytesGoToTheCamerasSerialPortAndComeBack) {
    LUMENAR_REQUIRE_NETNS();
    CTempRegistry registry;
    CVcamSession session;
    session.Start("clsercvx.pcap");
    ASSERT_FALSE(HasFatalFailure());
    CVethLink& link = session.Link();

    clsercvxtest::CLogFolder folder;
    ASSERT_TRUE(folder.Entered());
    const std::string socket = folder.Path() + "/run/cvxreg.sock";
    setenv("PORTIX_SOCKET_BUSES", "1", 1);
    CNamespaceProcess server(link.Host(),
                             {CVXREG_SERVER, FormatIp(CVethLink::kCameraIp), "--socket", socket});
    unsetenv("PORTIX_SOCKET_BUSES");
    ASSERT_TRUE(WaitForFile(socket, server, 20000)) << server.Output();

    setenv("LUMENAR_CVXREG_SOCKET", socket.c_str(), 1);
    setenv("LD_LIBRARY_PATH", CLSERCVX_DIR, 1);
    std::string output;
    const int status = RunCommand({CL_SERIAL_ECHO}, &output);
    unsetenv("LD_LIBRARY_PATH");
    unsetenv("LUMENAR_CVXREG_SOCKET");
    EXPECT_EQ(status, 0) << output << server.Output();
    EXPECT_THAT(output, HasSubstr("echoed 17 bytes"));
    const std::string log = folder.Log();
    EXPECT_THAT(log, HasSubstr(":Init\n\n"));
    EXPECT_THAT(log, HasSubstr(":clSerialWrite entered\n\n"));
    EXPECT_THAT(log, HasSubstr(":Close\n"));
    EXPECT_THAT(log, Not(HasSubstr("Error")));

    EXPECT_EQ(server.Stop(), 0) << server.Output();
    struct stat info {};
    EXPECT_NE(stat(socket.c_str(), &info), 0) << "the server leaves its socket behind";
    session.Finish();
}

}  // namespace
