// The network test rig: private network namespaces joined by veth pairs, created and removed
// by the tests themselves, so traffic between the code under test and the virtual camera
// never touches the machine's own interfaces. Names are unique per process and object
// (pid + counter); the addresses (10.213.0.0/24) exist only inside these namespaces.
//
// Also: running code inside a namespace (on a thread that joined it), starting a program
// inside one ("ip netns exec"), capturing traffic there and checking the capture with tshark.
//
// Creating namespaces needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN). LUMENAR_REQUIRE_NETNS()
// at the top of a test skips it with the reason when that is missing, or fails it under CI
// (CI=true), where the rig must work.
//
// Threads: objects belong to the test's thread; Run and CNamespaceScope move only the thread
// that uses them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Empty when namespaces can be made here, otherwise why not.
std::string NetNamespaceUnavailableReason();
bool UnderCI();

#define LUMENAR_REQUIRE_NETNS()                                                        \
    do {                                                                               \
        const std::string lumenarWhy = ::testsupport::NetNamespaceUnavailableReason(); \
        if (!lumenarWhy.empty()) {                                                     \
            if (::testsupport::UnderCI()) {                                            \
                FAIL() << "network namespaces are required under CI: " << lumenarWhy;  \
            }                                                                          \
            GTEST_SKIP() << "needs private network namespaces: " << lumenarWhy;        \
        }                                                                              \
    } while (0)

// Runs argv (argv[0] looked up in PATH) and waits; the exit status, or -1 when it could not
// start. Standard output (and error, withErrors) goes to *output when given, else nowhere.
int RunCommand(const std::vector<std::string>& argv, std::string* output = nullptr,
               bool withErrors = true);

std::string FormatIp(uint32_t ipHostOrder);

class CNetNamespace {
public:
    CNetNamespace();
    ~CNetNamespace();
    CNetNamespace(const CNetNamespace&) = delete;
    CNetNamespace& operator=(const CNetNamespace&) = delete;

    bool IsValid() const { return m_fd >= 0; }
    const std::string& Name() const { return m_name; }
    int Fd() const { return m_fd; }
    // Runs "ip -n NAME args..."; true on success.
    bool Ip(const std::vector<std::string>& args) const;
    // Runs fn on a new thread that joined the namespace, and waits for it.
    void Run(const std::function<void()>& fn) const;

private:
    std::string m_name;
    int m_fd = -1;
};

// Moves the calling thread into a namespace for the lifetime of the scope. Sockets made in
// the scope stay in that namespace; threads started in it start there too.
class CNamespaceScope {
public:
    explicit CNamespaceScope(const CNetNamespace& ns);
    ~CNamespaceScope();
    CNamespaceScope(const CNamespaceScope&) = delete;
    CNamespaceScope& operator=(const CNamespaceScope&) = delete;
    bool Entered() const { return m_entered; }

private:
    int m_previous = -1;
    bool m_entered = false;
};

// Two namespaces, "host" (the code under test) and "camera" (the virtual camera), joined by
// a veth pair with 10.213.0.1/24 on the host side and 10.213.0.2/24 on the camera side.
class CVethLink {
public:
    static constexpr uint32_t kHostIp = 0x0AD50001;    // 10.213.0.1
    static constexpr uint32_t kCameraIp = 0x0AD50002;  // 10.213.0.2
    static constexpr uint32_t kPrefixLength = 24;

    explicit CVethLink(uint32_t mtu = 1500);
    ~CVethLink() = default;

    bool IsValid() const { return m_valid; }
    const CNetNamespace& Host() const { return m_host; }
    const CNetNamespace& Camera() const { return m_camera; }
    const std::string& HostInterface() const { return m_hostInterface; }
    const std::string& CameraInterface() const { return m_cameraInterface; }
    // Another address on the camera side (10.213.0.3, .4, ...), host order; 0 on failure.
    uint32_t AddCameraAddress();
    // Another camera behind the link, as behind a switch: an interface of its own on the
    // camera side (a macvlan on the link's end, so with a MAC of its own) with the next
    // address in *ip (host order). Its name, empty on failure.
    std::string AddCameraInterface(uint32_t* ip);
    bool SetMtu(uint32_t mtu);

private:
    CNetNamespace m_host;
    CNetNamespace m_camera;
    std::string m_hostInterface;
    std::string m_cameraInterface;
    uint32_t m_nextCameraIp = kCameraIp + 1;
    int m_cameraInterfaces = 0;
    bool m_valid = false;
};

// A program started inside a namespace ("ip netns exec"), its output kept in a file. The
// destructor stops it (SIGTERM, then SIGKILL after 3 s) and reaps it.
class CNamespaceProcess {
public:
    CNamespaceProcess(const CNetNamespace& ns, const std::vector<std::string>& argv);
    ~CNamespaceProcess();
    CNamespaceProcess(const CNamespaceProcess&) = delete;
    CNamespaceProcess& operator=(const CNamespaceProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    bool Running();
    // Sends a signal (SIGSTOP/SIGCONT to freeze a camera, for example); false when not running.
    // SIGSTOP returns once the whole program has stopped.
    bool Signal(int signal);
    // Stops the program; its exit status (128 + signal when killed), -1 when not started.
    int Stop(int signal = 15);
    std::string Output() const;

private:
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_outputFile;
};

// Waits until something in ns has bound UDP port (host order); false after timeoutMs.
bool WaitForUdpPort(const CNetNamespace& ns, uint16_t port, uint32_t timeoutMs);
// The same for any port from first to last (host order).
bool WaitForUdpPortIn(const CNetNamespace& ns, uint16_t first, uint16_t last, uint32_t timeoutMs);

// Captures every frame on an interface inside a namespace (a packet socket read on its own
// thread, so frames land in the file at once) into a pcap file that tshark reads. Capturing
// once the constructor returns; Stop (or the destructor) ends it and closes the file.
class CPacketCapture {
public:
    CPacketCapture(const CNetNamespace& ns, const std::string& interface, const std::string& file);
    ~CPacketCapture();
    CPacketCapture(const CPacketCapture&) = delete;
    CPacketCapture& operator=(const CPacketCapture&) = delete;

    bool Started() const { return m_started; }
    void Stop();
    uint64_t Frames() const { return m_frames.load(); }

private:
    void Capture(int fd, std::FILE* out);

    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_frames{0};
    bool m_started = false;
    std::thread m_thread;
};

// What tshark found in a capture: GVCP and GVSP packets, and those of them that are malformed,
// carry an error-level expert note or a wrong IPv4 header checksum.
struct CAPTURE_CHECK {
    int gvcpPackets = 0;
    int gvspPackets = 0;
    int badPackets = 0;
    std::string badDetails;  // tshark's one-line summaries of the bad packets
    std::string error;       // tshark could not read the file
};
CAPTURE_CHECK CheckCapture(const std::string& file,
                           const std::vector<std::string>& extraOptions = {});

// The vcam program of this build tree ($LUMENAR_VCAM overrides); empty when not found.
std::string VcamProgramPath();

}  // namespace testsupport
