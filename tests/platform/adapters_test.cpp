#include "platform/Adapters.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "gtest/gtest.h"

namespace platform {
namespace {

uint32_t Ip(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

const ADAPTER_INFO* Find(const std::vector<ADAPTER_INFO>& adapters, const std::string& name) {
    for (const ADAPTER_INFO& adapter : adapters) {
        if (adapter.name == name) {
            return &adapter;
        }
    }
    return nullptr;
}

TEST(AdaptersTest, SystemProviderListsTheLoopbackAdapter) {
    const std::vector<ADAPTER_INFO> adapters = CSystemAdapterProvider().List();
    const ADAPTER_INFO* lo = Find(adapters, "lo");
    ASSERT_NE(lo, nullptr);
    EXPECT_TRUE(lo->loopback);
    EXPECT_FALSE(lo->ethernet);
    EXPECT_EQ(lo->ip, Ip("127.0.0.1"));
    EXPECT_EQ(lo->netmask, Ip("255.0.0.0"));
    EXPECT_EQ(lo->index, if_nametoindex("lo"));
    EXPECT_GT(lo->mtu, 0u);
    EXPECT_FALSE(lo->description.empty());
    for (size_t i = 1; i < adapters.size(); ++i) {
        EXPECT_LT(adapters[i - 1].index, adapters[i].index);
    }
}

// Runs body in a child process inside a fresh network namespace; returns the child's
// failure text, empty on success.
std::string InPrivateNetns(const std::function<std::string()>& body, bool& unprivileged) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return "pipe failed";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        std::string result = unshare(CLONE_NEWNET) != 0 ? "\x01" : body();
        if (write(pipeFds[1], result.data(), result.size()) < 0) {
            _exit(2);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    std::string result;
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(pipeFds[0], buffer, sizeof(buffer))) > 0) {
        result.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    unprivileged = result == "\x01";
    return unprivileged ? "" : result;
}

std::string RunCommand(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0 ? "" : "failed: " + command;
}

// Alias, MTU, carrier and address labels of interfaces the test makes in its own namespace.
TEST(AdaptersTest, SystemProviderReportsAliasMtuCarrierAndFirstAddress) {
    bool unprivileged = false;
    const std::string failure = InPrivateNetns(
        [] {
            for (const char* command :
                 {"ip link set lo up", "ip link add lmt0 type veth peer name lmt1",
                  "ip link set lmt0 mtu 1400 alias 'Camera Port 1' up",
                  "ip addr add 10.77.0.1/24 dev lmt0",
                  "ip addr add 10.78.0.1/16 dev lmt0 label lmt0:1"}) {
                if (std::string error = RunCommand(command); !error.empty()) {
                    return error;
                }
            }
            std::vector<ADAPTER_INFO> adapters = CSystemAdapterProvider().List();
            const ADAPTER_INFO* port = Find(adapters, "lmt0");
            const ADAPTER_INFO* peer = Find(adapters, "lmt1");
            const ADAPTER_INFO* lo = Find(adapters, "lo");
            if (port == nullptr || peer == nullptr || lo == nullptr || adapters.size() != 3) {
                return std::string("adapters missing");
            }
            std::string errors;
            auto check = [&errors](bool ok, const char* what) {
                errors += ok ? "" : std::string(what) + "; ";
            };
            check(port->description == "Camera Port 1", "alias is the description");
            check(peer->description == "lmt1", "name is the description without alias");
            check(port->mtu == 1400, "mtu");
            check(port->ethernet && !port->loopback, "ethernet");
            check(port->index == if_nametoindex("lmt0"), "index");
            check(port->mac[0] != 0 || port->mac[5] != 0, "mac");
            check(port->ip == Ip("10.77.0.1") && port->netmask == Ip("255.255.255.0"),
                  "first address and its mask");
            check(peer->ip == 0, "no address");
            check(!port->up, "no carrier while the peer is down");
            check(lo->up && lo->ip == Ip("127.0.0.1"), "loopback");
            if (std::string error = RunCommand("ip link set lmt1 up"); !error.empty()) {
                return error;
            }
            for (int attempt = 0; attempt < 200; ++attempt) {
                adapters = CSystemAdapterProvider().List();
                port = Find(adapters, "lmt0");
                if (port != nullptr && port->up) {
                    break;
                }
                usleep(10000);
            }
            check(port != nullptr && port->up, "carrier once the peer is up");
            return errors;
        },
        unprivileged);
    if (unprivileged) {
        if (std::getenv("CI") != nullptr) {
            FAIL() << "creating a network namespace needs CAP_SYS_ADMIN";
        }
        GTEST_SKIP() << "no privilege to create a network namespace";
    }
    EXPECT_EQ(failure, "");
}

class FakeAdaptersTest : public ::testing::Test {
protected:
    FakeAdaptersTest() {
        ADAPTER_INFO first;
        first.name = "eth0";
        first.description = "Camera Port";
        first.index = 2;
        first.ip = Ip("192.168.1.10");
        ADAPTER_INFO second;
        second.name = "Camera Port";  // a name equal to another adapter's description
        second.description = "Camera Port";
        second.index = 3;
        ADAPTER_INFO third;
        third.name = "eth2";
        third.description = "Spare";
        third.index = 4;
        third.ip = Ip("10.0.0.1");
        m_fake.Set({first, second, third});
        SetAdapterProvider(&m_fake);
    }
    ~FakeAdaptersTest() override { SetAdapterProvider(nullptr); }

    CFakeAdapterProvider m_fake;
};

TEST_F(FakeAdaptersTest, InstalledProviderIsTheOneEveryoneAsks) {
    EXPECT_EQ(Adapters().List().size(), 3u);
    ADAPTER_INFO found;
    EXPECT_FALSE(FindAdapterByName("lo", found));
    SetAdapterProvider(nullptr);
    EXPECT_TRUE(FindAdapterByName("lo", found));
    EXPECT_TRUE(found.loopback);
}

TEST_F(FakeAdaptersTest, FindByNameMatchesNameOrDescriptionPreferringTheName) {
    const struct {
        const char* query;
        uint32_t index;  // 0: not found
    } cases[] = {{"eth0", 2}, {"Spare", 4}, {"Camera Port", 3}, {"eth2", 4},
                 {"ETH0", 0}, {"", 0},      {"eth9", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        ADAPTER_INFO found;
        EXPECT_EQ(FindAdapterByName(c.query, found), c.index != 0);
        EXPECT_EQ(found.index, c.index);
    }
}

TEST_F(FakeAdaptersTest, FindByIpMatchesTheAddressAndNeverAnUnaddressedAdapter) {
    ADAPTER_INFO found;
    EXPECT_TRUE(FindAdapterByIp(Ip("10.0.0.1"), found));
    EXPECT_EQ(found.name, "eth2");
    EXPECT_FALSE(FindAdapterByIp(0, found));
    EXPECT_FALSE(FindAdapterByIp(Ip("10.0.0.2"), found));
}

}  // namespace
}  // namespace platform
