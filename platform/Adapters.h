// The machine's network adapters as one provider lists them. Every component asks
// the same provider, so adapter names and descriptions match across the library, the
// setup libraries and the tools. Tests install a CFakeAdapterProvider.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ADAPTER_INFO {
    std::string name;         // kernel interface name ("eth0")
    std::string description;  // the interface alias, or else the name
    uint32_t index = 0;       // kernel interface index
    uint8_t mac[6] = {};
    uint32_t ip = 0;       // first IPv4 address, network order; 0 if none
    uint32_t netmask = 0;  // network order
    uint32_t mtu = 0;
    bool up = false;  // administratively up and carrier present
    bool loopback = false;
    bool ethernet = false;  // ARPHRD_ETHER
};

class IAdapterProvider {
public:
    virtual ~IAdapterProvider() = default;
    virtual std::vector<ADAPTER_INFO> List() = 0;
};

// The adapters of the caller's network namespace, from getifaddrs and a netlink link
// dump (MTU, alias). Adapters are listed by index; stateless, any thread.
class CSystemAdapterProvider final : public IAdapterProvider {
public:
    std::vector<ADAPTER_INFO> List() override;
};

class CFakeAdapterProvider final : public IAdapterProvider {
public:
    explicit CFakeAdapterProvider(std::vector<ADAPTER_INFO> adapters = {})
        : m_adapters(std::move(adapters)) {}
    std::vector<ADAPTER_INFO> List() override { return m_adapters; }
    void Set(std::vector<ADAPTER_INFO> adapters) { m_adapters = std::move(adapters); }

private:
    std::vector<ADAPTER_INFO> m_adapters;
};

IAdapterProvider& Adapters();
// Installs provider (not owned) or, with null, the system provider.
void SetAdapterProvider(IAdapterProvider* provider);

// Looks an adapter up by kernel name, description or IPv4 address (network order).
bool FindAdapterByName(const std::string& nameOrDescription, ADAPTER_INFO& out);
bool FindAdapterByIp(uint32_t ip, ADAPTER_INFO& out);

}  // namespace platform
