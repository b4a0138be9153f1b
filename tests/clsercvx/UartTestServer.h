// A serial-bridge server for the tests: the server's socket side on a thread of the test,
// listening at a fresh socket that LUMENAR_CVXREG_SOCKET points at, with the test's own
// call handler. Also the scope that runs a test in a fresh current folder, where the
// library writes urt.log.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clsercvx/UartProxy.h"
#include "platform/LocalServer.h"
#include "tests/support/TestSupport.h"
#include "tools/cvxreg-server/UartServer.h"

namespace clsercvxtest {

class CUartTestServer {
public:
    using Handler = std::function<clsercvx::UART_ANSWER(const clsercvx::UART_CALL&)>;

    // Answers every call through handler; CreateInstance as well, unless handler leaves it
    // to the default (kHrOk and the connection counts as created).
    explicit CUartTestServer(Handler handler) : m_handler(std::move(handler)) {
        m_path = m_dir.Path() + "/cvxreg.sock";
        setenv(clsercvx::kSocketVariable, m_path.c_str(), 1);
        std::string error;
        platform::CFileDescriptor listener = platform::ListenLocalServer(m_path, error);
        m_valid = listener.IsValid();
        m_stop.Reset(eventfd(0, EFD_CLOEXEC));
        m_server = std::make_unique<cvxreg::CUartServer>(
            std::move(listener),
            [this](const clsercvx::UART_CALL& call, bool& created) {
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_calls.push_back(call);
                }
                clsercvx::UART_ANSWER answer = m_handler(call);
                if (call.call == clsercvx::EUartCall::CreateInstance) {
                    created = answer.hresult == clsercvx::kHrOk;
                }
                return answer;
            },
            [](const std::string&) {});
        m_thread = std::thread([this] { m_server->Run(m_stop.Get()); });
    }
    ~CUartTestServer() {
        const uint64_t one = 1;
        (void)!write(m_stop.Get(), &one, sizeof one);
        m_thread.join();
        unsetenv(clsercvx::kSocketVariable);
    }

    bool IsValid() const { return m_valid; }
    const std::string& Path() const { return m_path; }
    std::vector<clsercvx::UART_CALL> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    size_t CountCalls(clsercvx::EUartCall kind) {
        size_t count = 0;
        for (const clsercvx::UART_CALL& call : Calls()) {
            count += call.call == kind ? 1 : 0;
        }
        return count;
    }

private:
    testsupport::CTempDir m_dir;
    std::string m_path;
    bool m_valid = false;
    Handler m_handler;
    std::mutex m_lock;
    std::vector<clsercvx::UART_CALL> m_calls;
    platform::CFileDescriptor m_stop;
    std::unique_ptr<cvxreg::CUartServer> m_server;
    std::thread m_thread;
};

// Runs the scope in a fresh current folder and reads the urt.log written there.
class CLogFolder {
public:
    CLogFolder() {
        char previous[4096];
        m_previous = getcwd(previous, sizeof previous) != nullptr ? previous : "/";
        m_entered = chdir(m_dir.Path().c_str()) == 0;
    }
    ~CLogFolder() { (void)!chdir(m_previous.c_str()); }
    bool Entered() const { return m_entered; }
    std::string Log() const {
        std::ifstream in(m_dir.Path() + "/urt.log", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    const std::string& Path() const { return m_dir.Path(); }

private:
    testsupport::CTempDir m_dir;
    std::string m_previous;
    bool m_entered = false;
};

inline clsercvx::UART_ANSWER Answer(clsercvx::HRESULT result, std::u16string data = {}) {
    clsercvx::UART_ANSWER answer;
    answer.hresult = result;
    answer.data = std::move(data);
    return answer;
}

}  // namespace clsercvxtest
