/*
 * Builds throwaway Linux network namespaces for tests, links two of them by a veth pair, and runs,
 * stops and captures programs inside them. Configuration goes through the ip program, started by
 * RunCommand. Code of the test itself gets into a namespace by setns, either on a short-lived
 * worker thread or on the calling thread for the length of a scope. Failures are reported through
 * return values and object state, so callers have to check these. Names contain the process id, by
 * which a later test program recognises namespaces whose creator has died. A capture thread writes
 * a pcap file, which tshark then reads and counts.
 */
#include "tests/support/NetNamespace.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

// Atomic, so that objects made on different threads still get different names.
std::atomic<unsigned> s_counter{0};

// The process id separates programs running side by side, the counter the objects of one program:
// 4711x0, then 4711x1.
std::string UniqueSuffix() {
    return std::to_string(getpid()) + "x" + std::to_string(s_counter++);
}

// Signal 0 delivers nothing and only asks whether the process exists. EPERM means that it does but
// belongs to someone else.
bool ProcessAlive(pid_t pid) {
    return kill(pid, 0) == 0 || errno == EPERM;
}

// Namespaces that a crashed test program of ours left behind.
void RemoveStaleNamespaces() {
    // The first caller in the process does the work; any later or concurrent one returns at once.
    static std::atomic<bool> done{false};
    if (done.exchange(true)) {
        return;
    }
    DIR* dir = opendir("/run/netns");
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> stale;
    while (dirent* entry = readdir(dir)) {
        int pid = 0;
        // From lmn4711x0 this reads 4711. A namespace is left alone while its process lives, so
        // test programs can run in parallel.
        if (std::sscanf(entry->d_name, "lmn%dx", &pid) == 1 && pid > 0 && pid != getpid() &&
            !ProcessAlive(pid)) {
            stale.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    // Deleted only after the listing is finished, so the directory does not change while it is
    // being read.
    for (const std::string& name : stale) {
        RunCommand({"ip", "netns", "delete", name});
    }
}

// Output goes to outputFd, errors to errorFd (-1: the test's own).
int SpawnWithOutput(const std::vector<std::string>& argv, int outputFd, int errorFd, pid_t* pid) {
    // The pointers lead into the caller's strings, which must stay alive until the spawn returns.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so a program can neither wait for the terminal nor take the test's
    // input.
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull >= 0) {
        posix_spawn_file_actions_adddup2(&actions, devNull, 0);
    }
    // The copy made by dup2 does not inherit close-on-exec. The program keeps it while the
    // original descriptor disappears at exec.
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    }
    if (errorFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errorFd, 2);
    }
    // A fresh process group so a signal for the program never reaches the test itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    // An empty signal mask: the child would otherwise inherit the signals blocked in the calling
    // thread and might never act on SIGTERM.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Returns zero or an error number, not -1 with errno.
    const int result = posix_spawnp(pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (devNull >= 0) {
        close(devNull);
    }
    return result;
}

// Follows the shell's convention: exit code 3 gives 3, death by signal 9 gives 137.
int WaitStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// A file that cannot be opened gives an empty text, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool UnderCI() {
    // Only the exact text "true" counts; CI=1 does not.
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

std::string NetNamespaceUnavailableReason() {
    // Worked out on the first call and kept for the rest of the program. An empty text means that
    // namespaces can be used.
    static const std::string reason = [] {
        if (geteuid() != 0) {
            return std::string("not running as root");
        }
        std::string output;
        if (RunCommand({"ip", "-V"}, &output) != 0) {
            return std::string("the ip program (iproute2) is missing");
        }
        // Really creates a namespace, since root inside a container can still lack the right to do
        // so. The probe is deleted again at the end of this block.
        CNetNamespace probe;
        if (!probe.IsValid()) {
            return std::string("ip netns add failed (no CAP_SYS_ADMIN?)");
        }
        return std::string();
    }();
    return reason;
}

// Returns the program's exit status, or -1 if it could not be started. Without an output string
// both streams are discarded.
int RunCommand(const std::vector<std::string>& argv, std::string* output, bool withErrors) {
    int pipeFds[2] = {-1, -1};
    if (output != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int outputFd = output != nullptr ? pipeFds[1] : devNull;
    pid_t pid = -1;
    const int spawned = SpawnWithOutput(argv, outputFd, withErrors ? outputFd : devNull, &pid);
    if (devNull >= 0) {
        close(devNull);
    }
    if (output != nullptr) {
        // Our copy of the write end has to go before reading starts, or the read would never see
        // the end of the data.
        close(pipeFds[1]);
        output->clear();
        char buffer[4096];
        ssize_t n;
        // Reads to the end before waiting for the program. The other way round, a program that
        // fills the pipe would block and never exit.
        while (spawned == 0 && (n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) {
            output->append(buffer, static_cast<size_t>(n));
        }
        close(pipeFds[0]);
    }
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WaitStatus(status);
}

// Takes the address as a number with its first part in the highest byte, so adding one gives the
// next address.
std::string FormatIp(uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
           std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

// ---- CNetNamespace -----------------------------------------------------------------

CNetNamespace::CNetNamespace() : m_name("lmn" + UniqueSuffix()) {
    RemoveStaleNamespaces();
    if (RunCommand({"ip", "netns", "add", m_name}) != 0) {
        // An empty name tells the destructor that there is nothing to delete.
        m_name.clear();
        return;
    }
    m_fd = open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
    // The loopback interface of a new namespace is down, and local traffic fails until it is
    // brought up.
    if (m_fd < 0 || !Ip({"link", "set", "lo", "up"})) {
        return;
    }
}

CNetNamespace::~CNetNamespace() {
    // An open descriptor would keep the namespace alive even after its name is deleted.
    if (m_fd >= 0) {
        close(m_fd);
    }
    if (!m_name.empty()) {
        RunCommand({"ip", "netns", "delete", m_name});
    }
}

bool CNetNamespace::Ip(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"ip", "-n", m_name};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv) == 0;
}

void CNetNamespace::Run(const std::function<void()>& fn) const {
    // setns changes the calling thread only, so a thread of its own enters the namespace and ends
    // there, and the caller stays where it was. If entering fails, fn is not called: callers must
    // give their results a failure value beforehand.
    std::thread worker([&] {
        if (setns(m_fd, CLONE_NEWNET) == 0) {
            fn();
        }
    });
    worker.join();
}

CNamespaceScope::CNamespaceScope(const CNetNamespace& ns) {
    // Holds the way back. The scope affects only the thread that creates it, so it must be
    // destroyed on that same thread.
    m_previous = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    // The switch comes last, so the thread never enters without a descriptor for returning.
    m_entered = m_previous >= 0 && ns.IsValid() && setns(ns.Fd(), CLONE_NEWNET) == 0;
}

CNamespaceScope::~CNamespaceScope() {
    if (m_entered) {
        setns(m_previous, CLONE_NEWNET);
    }
    if (m_previous >= 0) {
        close(m_previous);
    }
}

// ---- CVethLink ---------------------------------------------------------------------

CVethLink::CVethLink(uint32_t mtu) {
    if (!m_host.IsValid() || !m_camera.IsValid()) {
        return;
    }
    // Linux allows 15 characters in an interface name. The prefix takes three and the x one, so a
    // process id of seven digits leaves four for the counter.
    const std::string suffix = UniqueSuffix();
    m_hostInterface = "lvh" + suffix;
    m_cameraInterface = "lvc" + suffix;
    const std::string prefix = "/" + std::to_string(kPrefixLength);
    // The pair is created inside the host namespace, so it never appears in the caller's.
    m_valid =
        m_host.Ip({"link", "add", m_hostInterface, "type", "veth", "peer", "name",
                   m_cameraInterface, "netns", m_camera.Name()}) &&
        m_host.Ip({"addr", "add", FormatIp(kHostIp) + prefix, "dev", m_hostInterface}) &&
        m_camera.Ip({"addr", "add", FormatIp(kCameraIp) + prefix, "dev", m_cameraInterface}) &&
        SetMtu(mtu) && m_host.Ip({"link", "set", m_hostInterface, "up"}) &&
        m_camera.Ip({"link", "set", m_cameraInterface, "up"});
}

// Both ends need the same value, as a veth end does not accept frames larger than its own MTU
// allows.
bool CVethLink::SetMtu(uint32_t mtu) {
    return m_host.Ip({"link", "set", m_hostInterface, "mtu", std::to_string(mtu)}) &&
           m_camera.Ip({"link", "set", m_cameraInterface, "mtu", std::to_string(mtu)});
}

uint32_t CVethLink::AddCameraAddress() {
    // The number moves on even when adding fails, and AddCameraInterface draws from the same
    // counter, so no address is handed out twice. Zero reports failure.
    const uint32_t ip = m_nextCameraIp++;
    const std::string address = FormatIp(ip) + "/" + std::to_string(kPrefixLength);
    return m_camera.Ip({"addr", "add", address, "dev", m_cameraInterface}) ? ip : 0;
}

std::string CVethLink::AddCameraInterface(uint32_t* ip) {
    const uint32_t address = m_nextCameraIp++;
    const std::string name = "cam" + std::to_string(++m_cameraInterfaces);
    const std::string prefix = "/" + std::to_string(kPrefixLength);
    // Each interface answers ARP for its own addresses alone, or the link's end would answer
    // for them all with its one MAC.
    if (m_cameraInterfaces == 1) {
        // The "all" settings also cover interfaces created later, so they are made once, with the
        // first interface.
        for (const char* setting :
             {"net.ipv4.conf.all.arp_ignore=1", "net.ipv4.conf.all.arp_announce=2"}) {
            if (RunCommand({"ip", "netns", "exec", m_camera.Name(), "sysctl", "-qw", setting}) !=
                0) {
                return {};
            }
        }
    }
    // A macvlan interface has its own MAC address on top of the shared link. Bridge mode lets
    // several of them reach one another directly.
    const bool made = m_camera.Ip({"link", "add", "link", m_cameraInterface, "name", name, "type",
                                   "macvlan", "mode", "bridge"}) &&
                      m_camera.Ip({"addr", "add", FormatIp(address) + prefix, "dev", name}) &&
                      m_camera.Ip({"link", "set", name, "up"});
    if (!made) {
        return {};
    }
    if (ip != nullptr) {
        *ip = address;
    }
    return name;
}

// ---- CNamespaceProcess -------------------------------------------------------------

CNamespaceProcess::CNamespaceProcess(const CNetNamespace& ns,
                                     const std::vector<std::string>& argv) {
    // mkstemp replaces the X characters in this array with the name of the file it creates, so it
    // cannot be a constant.
    char path[] = "/tmp/lumenar-nsproc-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || !ns.IsValid()) {
        if (fd >= 0) {
            close(fd);
            unlink(path);
        }
        return;
    }
    m_outputFile = path;
    std::vector<std::string> command{"ip", "netns", "exec", ns.Name()};
    command.insert(command.end(), argv.begin(), argv.end());
    pid_t pid = -1;
    // Both streams use the same open file and thus one write position, so their texts follow each
    // other and do not overwrite. The ip program replaces itself with the command, so this process
    // id is the command's own.
    if (SpawnWithOutput(command, fd, fd, &pid) == 0) {
        m_pid = pid;
    }
    close(fd);
}

CNamespaceProcess::~CNamespaceProcess() {
    // Stopped first, so the program is no longer writing when its file is removed.
    Stop();
    if (!m_outputFile.empty()) {
        unlink(m_outputFile.c_str());
    }
}

bool CNamespaceProcess::Running() {
    if (m_pid <= 0) {
        return false;
    }
    int status = 0;
    // Collects the exit status as soon as there is one and forgets the process id. The system may
    // reuse that id afterwards, so it must not be signalled again.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = WaitStatus(status);
        m_pid = -1;
        return false;
    }
    return true;
}

bool CNamespaceProcess::Signal(int signal) {
    if (!Running() || kill(m_pid, signal) != 0) {
        return false;
    }
    if (signal == SIGSTOP) {
        // Only when every thread of the program has stopped does the stop reach us.
        int status = 0;
        while (waitpid(m_pid, &status, WUNTRACED) == m_pid && !WIFSTOPPED(status)) {
        }
    }
    return true;
}

int CNamespaceProcess::Stop(int signal) {
    // An ended program returns its stored status, so calling this repeatedly does no harm.
    if (!Running()) {
        return m_status;
    }
    kill(m_pid, signal);
    kill(m_pid, SIGCONT);  // a stopped program cannot act on the signal
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (Running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // After three seconds the program is killed. SIGKILL cannot be ignored, so the
            // blocking wait that follows comes to an end, normally with status 137.
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_status = WaitStatus(status);
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

std::string CNamespaceProcess::Output() const {
    // Reads the whole file anew on each call, so it can be used while the program is still
    // running.
    return m_outputFile.empty() ? std::string() : ReadFile(m_outputFile);
}

bool WaitForUdpPort(const CNetNamespace& ns, uint16_t port, uint32_t timeoutMs) {
    return WaitForUdpPortIn(ns, port, port, timeoutMs);
}

bool WaitForUdpPortIn(const CNetNamespace& ns, uint16_t first, uint16_t last, uint32_t timeoutMs) {
    // The deadline is checked after each look at the table, so even a timeout of zero looks once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        bool found = false;
        // The table belongs to the namespace of the thread that reads it, hence the detour through
        // Run.
        ns.Run([&] {
            // Column two of /proc/net/udp is the local address:port in hex.
            std::ifstream table("/proc/thread-self/net/udp");
            std::string line;
            std::getline(table, line);  // the column titles
            while (std::getline(table, line) && !found) {
                std::istringstream fields(line);
                std::string slot, local;
                fields >> slot >> local;
                const size_t colon = local.find(':');
                if (colon == std::string::npos) {
                    continue;
                }
                // For a local field ending in :0F74 this gives 3956.
                const unsigned long port = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
                found = port >= first && port <= last;
            }
        });
        if (found) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---- Capture -----------------------------------------------------------------------

CPacketCapture::CPacketCapture(const CNetNamespace& ns, const std::string& interface,
                               const std::string& file) {
    int fd = -1;
    // A socket stays in the namespace where it was created, so the capture thread can read from it
    // without entering.
    ns.Run([&] {
        const unsigned index = if_nametoindex(interface.c_str());
        fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        sockaddr_ll local{};
        local.sll_family = AF_PACKET;
        local.sll_protocol = htons(ETH_P_ALL);
        local.sll_ifindex = static_cast<int>(index);
        // Index 0 means the name is unknown. Binding to it would capture from every interface, so
        // it counts as a failure.
        if (fd >= 0 && (index == 0 ||
                        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)) {
            close(fd);
            fd = -1;
        }
    });
    std::FILE* out = fd >= 0 ? std::fopen(file.c_str(), "wb") : nullptr;
    if (out == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    // Classic pcap: magic, version 2.4, zone, accuracy, snapshot length, Ethernet.
    const uint32_t header[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 1};
    std::fwrite(header, sizeof(header), 1, out);
    m_started = true;
    // The thread takes over the socket and the file and closes both when it ends.
    m_thread = std::thread([this, fd, out] { Capture(fd, out); });
}

void CPacketCapture::Capture(int fd, std::FILE* out) {
    std::vector<uint8_t> frame(65536);
    while (!m_stop.load()) {
        pollfd entry{fd, POLLIN, 0};
        // Wakes every 20 ms to look at the stop flag. Frames still waiting in the socket when the
        // flag is set are not written.
        if (poll(&entry, 1, 20) <= 0) {
            continue;
        }
        // With MSG_TRUNC the result is the frame's real length even if the buffer is shorter, so
        // only the part actually held is written below.
        const ssize_t n = recv(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n <= 0) {
            continue;
        }
        const uint32_t length = static_cast<uint32_t>(n);
        const uint32_t kept = std::min<uint32_t>(length, static_cast<uint32_t>(frame.size()));
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // A pcap record starts with seconds, microseconds, the bytes kept and the original length.
        const uint32_t record[4] = {static_cast<uint32_t>(now.tv_sec),
                                    static_cast<uint32_t>(now.tv_nsec / 1000), kept, length};
        std::fwrite(record, sizeof(record), 1, out);
        std::fwrite(frame.data(), kept, 1, out);
        // Counts frames handed to the buffered file. The file itself is complete only after Stop,
        // when the thread has closed it.
        ++m_frames;
    }
    std::fclose(out);
    close(fd);
}

CPacketCapture::~CPacketCapture() {
    Stop();
}

void CPacketCapture::Stop() {
    m_stop = true;
    // The second call, often the destructor's, finds nothing left to join.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

CAPTURE_CHECK CheckCapture(const std::string& file, const std::vector<std::string>& extraOptions) {
    CAPTURE_CHECK result;
    auto run = [&](const std::string& filter, std::string& output) {
        // tshark does not verify IP checksums by default, and the filter for bad packets below
        // relies on the result.
        std::vector<std::string> argv{"tshark", "-n", "-r", file, "-o", "ip.check_checksum:TRUE"};
        argv.insert(argv.end(), extraOptions.begin(), extraOptions.end());
        argv.insert(argv.end(), {"-Y", filter});
        // Error output is left out, since every line of the output is counted as one packet.
        return RunCommand(argv, &output, false);
    };
    auto countLines = [](const std::string& text) {
        int lines = 0;
        for (char c : text) {
            lines += c == '\n';
        }
        return lines;
    };
    std::string output;
    const int status = run("gvcp", output);
    if (status != 0) {
        result.error = "tshark -r " + file + " failed with status " + std::to_string(status);
        return result;
    }
    result.gvcpPackets = countLines(output);
    run("gvsp", output);
    result.gvspPackets = countLines(output);
    run("(gvcp || gvsp) && (_ws.malformed || _ws.expert.severity == error || "
        "ip.checksum.status == 0)",
        output);
    result.badPackets = countLines(output);
    result.badDetails = output;
    return result;
}

std::string VcamProgramPath() {
    // A path from the environment wins and is returned without checking that it exists.
    if (const char* overridden = std::getenv("LUMENAR_VCAM")) {
        return overridden;
    }
    // The test program lives somewhere below the build tree's root, which holds CMakeCache.txt.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        return {};
    }
    // readlink does not end the text with a zero, so the returned length is needed.
    std::string dir(self, static_cast<size_t>(n));
    while (!dir.empty()) {
        // The first pass strips the program's name, each later one a folder: /b/tests/prog,
        // /b/tests, /b. The search ends once the root has been tried.
        dir = dir.substr(0, dir.find_last_of('/'));
        struct stat info {};
        if (stat((dir + "/CMakeCache.txt").c_str(), &info) == 0) {
            const std::string program = dir + "/tools/vcam/vcam";
            // The first folder with a cache file decides. If the program was not built there, the
            // result is empty and the search does not go further up.
            return access(program.c_str(), X_OK) == 0 ? program : std::string();
        }
    }
    return {};
}

}  // namespace testsupport
