// The vcam program: starts, answers discovery, stops cleanly on SIGINT and SIGTERM, refuses a
// bad command line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vcam/LoopbackRig.h"

extern char** environ;

namespace {

using namespace vcamtest;

// The program, started with its standard output and error in one pipe.
class CProgram {
public:
    explicit CProgram(std::vector<std::string> args) {
        args.insert(args.begin(), VCAM_PROGRAM);
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        EXPECT_EQ(posix_spawn(&m_pid, VCAM_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_out = fds[0];
    }

    ~CProgram() {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
    }

    // Reads output until it holds text or timeoutMs passes.
    bool WaitForOutput(const std::string& text, int timeoutMs = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (output.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            pollfd fd{m_out, POLLIN, 0};
            if (poll(&fd, 1, 50) > 0) {
                char buffer[512];
                const ssize_t n = read(m_out, buffer, sizeof(buffer));
                if (n <= 0) {
                    return output.find(text) != std::string::npos;
                }
                output.append(buffer, static_cast<size_t>(n));
            }
        }
        return true;
    }

    // The exit status after a clean exit, -1 otherwise.
    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
        WaitForOutput("\x01", 200);  // collect the rest of the output
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t Pid() const { return m_pid; }
    std::string output;

private:
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_reaped = false;
};

uint16_t PortFromBanner(const std::string& output) {
    const size_t at = output.find("127.0.0.1:");
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoul(output.substr(at + 10)));
}

class ProgramTest : public ::testing::TestWithParam<int> {};

TEST_P(ProgramTest, ServesUntilSignalled) {
    CProgram program({"--address", "127.0.0.1", "--port", "0", "--serial", "PROC-1", "--zip"});
    ASSERT_TRUE(program.WaitForOutput("description")) << program.output;
    EXPECT_NE(program.output.find("VirtualCamera.zip"), std::string::npos);
    const uint16_t port = PortFromBanner(program.output);
    ASSERT_NE(port, 0) << program.output;

    CUdpClient host(port);
    const ACK ack = host.Discovery();
    ASSERT_TRUE(ack.answered);
    gvcp::DISCOVERY_ACK record;
    ASSERT_TRUE(gvcp::DecodeRecord(ack.payload.data(), ack.payload.size(), record));
    EXPECT_EQ(gvcp::GetText(record.serialNumber, 16), "PROC-1");

    ASSERT_EQ(kill(program.Pid(), GetParam()), 0);
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_NE(program.output.find("stopped"), std::string::npos) << program.output;
    EXPECT_NE(program.output.find("vcam: stream: 0 blocks, 0 packets sent, 0 dropped"),
              std::string::npos)
        << program.output;
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramTest, ::testing::Values(SIGINT, SIGTERM));

TEST(Program, BadCommandLine) {
    CProgram program({"--address", "127.0.0.1", "--width", "7"});
    EXPECT_EQ(program.Wait(), 2);
    EXPECT_NE(program.output.find("--width"), std::string::npos) << program.output;
}

TEST(Program, Help) {
    CProgram program({"--help"});
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_NE(program.output.find("Usage: vcam"), std::string::npos);
}

TEST(Program, AddressInUse) {
    CProgram first({"--address", "127.0.0.1", "--port", "0"});
    ASSERT_TRUE(first.WaitForOutput("description"));
    const std::string port = std::to_string(PortFromBanner(first.output));
    CProgram second({"--address", "127.0.0.1", "--port", port});
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(second.output.find("cannot bind"), std::string::npos) << second.output;
}

}  // namespace
