#include "platform/Adapters.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/FileDescriptor.h"

namespace platform {
namespace {

// What getifaddrs does not tell: the MTU and the alias, from a netlink link dump of
// the caller's own network namespace (sysfs may show another one).
struct LINK_DETAILS {
    uint32_t mtu = 0;
    std::string alias;
};

void ParseLinkMessage(const nlmsghdr* header, std::map<int, LINK_DETAILS>& links) {
    if (header->nlmsg_type != RTM_NEWLINK || header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
        return;
    }
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
    LINK_DETAILS& details = links[info->ifi_index];
    int remaining = static_cast<int>(IFLA_PAYLOAD(header));
    for (const rtattr* attr = IFLA_RTA(info); RTA_OK(attr, remaining);
         attr = RTA_NEXT(attr, remaining)) {
        const size_t size = RTA_PAYLOAD(attr);
        const char* data = static_cast<const char*>(RTA_DATA(attr));
        if (attr->rta_type == IFLA_MTU && size >= sizeof(uint32_t)) {
            std::memcpy(&details.mtu, data, sizeof(uint32_t));
        } else if (attr->rta_type == IFLA_IFALIAS) {
            details.alias.assign(data, strnlen(data, size));
        }
    }
}

std::map<int, LINK_DETAILS> ReadLinkDetails() {
    std::map<int, LINK_DETAILS> links;
    const CFileDescriptor link(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    const int fd = link.Get();
    if (fd < 0) {
        return links;
    }
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) < 0) {
        return links;
    }
    alignas(nlmsghdr) char buffer[32768];
    bool done = false;
    while (!done) {
        sockaddr_nl from{};
        socklen_t fromSize = sizeof(from);
        const ssize_t got =
            recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        if (from.nl_pid != 0) {
            continue;  // only the kernel answers a dump
        }
        int remaining = static_cast<int>(got);
        for (const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
             NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            ParseLinkMessage(header, links);
        }
    }
    return links;
}

ADAPTER_INFO& FindOrAdd(std::vector<ADAPTER_INFO>& adapters, const std::string& name) {
    for (ADAPTER_INFO& adapter : adapters) {
        if (adapter.name == name) {
            return adapter;
        }
    }
    adapters.emplace_back();
    adapters.back().name = name;
    return adapters.back();
}

void ApplyFlags(ADAPTER_INFO& adapter, unsigned int flags) {
    adapter.up = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
    adapter.loopback = (flags & IFF_LOOPBACK) != 0;
}

CSystemAdapterProvider g_systemProvider;
std::atomic<IAdapterProvider*> g_provider{&g_systemProvider};

}  // namespace

std::vector<ADAPTER_INFO> CSystemAdapterProvider::List() {
    std::vector<ADAPTER_INFO> adapters;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return adapters;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr) {
            continue;
        }
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_PACKET) {
            ADAPTER_INFO& adapter = FindOrAdd(adapters, entry->ifa_name);
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            adapter.index = static_cast<uint32_t>(link->sll_ifindex);
            if (link->sll_halen == sizeof(adapter.mac)) {
                std::memcpy(adapter.mac, link->sll_addr, sizeof(adapter.mac));
            }
            adapter.ethernet = link->sll_hatype == ARPHRD_ETHER;
            ApplyFlags(adapter, entry->ifa_flags);
        } else if (family == AF_INET) {
            // Address labels ("eth0:1") belong to their interface.
            std::string name = entry->ifa_name;
            name = name.substr(0, name.find(':'));
            ADAPTER_INFO& adapter = FindOrAdd(adapters, name);
            if (adapter.index == 0) {
                adapter.index = if_nametoindex(name.c_str());
                ApplyFlags(adapter, entry->ifa_flags);
            }
            if (adapter.ip == 0) {
                adapter.ip = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
                if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET) {
                    adapter.netmask =
                        reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
                }
            }
        }
    }
    freeifaddrs(list);

    const std::map<int, LINK_DETAILS> links = ReadLinkDetails();
    for (ADAPTER_INFO& adapter : adapters) {
        const auto found = links.find(static_cast<int>(adapter.index));
        if (found != links.end()) {
            adapter.mtu = found->second.mtu;
            adapter.description = found->second.alias;
        }
        if (adapter.description.empty()) {
            adapter.description = adapter.name;
        }
    }
    std::sort(adapters.begin(), adapters.end(),
              [](const ADAPTER_INFO& a, const ADAPTER_INFO& b) { return a.index < b.index; });
    return adapters;
}

IAdapterProvider& Adapters() {
    return *g_provider.load(std::memory_order_acquire);
}

void SetAdapterProvider(IAdapterProvider* provider) {
    g_provider.store(provider != nullptr ? provider : &g_systemProvider, std::memory_order_release);
}

// A kernel name wins over another adapter's description that happens to be equal.
bool FindAdapterByName(const std::string& nameOrDescription, ADAPTER_INFO& out) {
    std::vector<ADAPTER_INFO> adapters = Adapters().List();
    for (const bool byName : {true, false}) {
        for (ADAPTER_INFO& adapter : adapters) {
            if ((byName ? adapter.name : adapter.description) == nameOrDescription) {
                out = std::move(adapter);
                return true;
            }
        }
    }
    return false;
}

bool FindAdapterByIp(uint32_t ip, ADAPTER_INFO& out) {
    if (ip == 0) {
        return false;
    }
    for (ADAPTER_INFO& adapter : Adapters().List()) {
        if (adapter.ip == ip) {
            out = std::move(adapter);
            return true;
        }
    }
    return false;
}

}  // namespace platform
