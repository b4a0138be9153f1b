// What the wizard needs of the system, behind interfaces so the tests supply their own:
// the filter's setup (the setup library and the driver-installed test), the adapter table,
// message boxes, and restarting the computer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "setup/svpathsetup/SVPATHSetup.h"

namespace bindwright {

// Results are the setup library's codes (0 = success). Called from the wizard's worker
// thread as well as from its user-interface thread, never from both at once.
class ISetupServices {
public:
    virtual ~ISetupServices() = default;
    virtual bool IsDriverInstalled() = 0;
    // Every binding of the filter; the records are sized from the count the library gives.
    virtual int QueryBindings(std::vector<SVPATH_BINDING_INFO>& records) = 0;
    virtual int Install(const std::u16string& firstInf, const std::u16string& secondInf) = 0;
    virtual int ApplyBindings(std::vector<SVPATH_BINDING_INFO>& records) = 0;
    virtual int Uninstall() = 0;
};

// The setup library and, for the installed test, the network configuration store and the
// access library.
class CSvpathSetupServices final : public ISetupServices {
public:
    // Installed when the store holds the filter component, even if it is bound to nothing
    // (its engine then publishes no control device), or when the engine answers.
    bool IsDriverInstalled() override;
    int QueryBindings(std::vector<SVPATH_BINDING_INFO>& records) override;
    int Install(const std::u16string& firstInf, const std::u16string& secondInf) override;
    int ApplyBindings(std::vector<SVPATH_BINDING_INFO>& records) override;
    int Uninstall() override;
};

// The adapters as the wizard lists them: descriptions in the table's order.
class IAdapterTable {
public:
    virtual ~IAdapterTable() = default;
    // False when the table cannot be read; may throw std::bad_alloc.
    virtual bool Read(std::vector<std::string>& descriptions) = 0;
};

// The Ethernet adapters of the platform's adapter provider (loopback left out: the filter
// never sits above it).
class CPlatformAdapterTable final : public IAdapterTable {
public:
    bool Read(std::vector<std::string>& descriptions) override;
};

// Message boxes; called on the user-interface thread only.
class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    virtual void Error(const std::string& caption, const std::string& text) = 0;
    virtual void Information(const std::string& caption, const std::string& text) = 0;
    virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
};

// Restarting the computer after an installation or removal.
class IRestartService {
public:
    virtual ~IRestartService() = default;
    // False when the changes already took effect and nothing is gained by a restart.
    virtual bool RestartNeeded() = 0;
    // The right to restart the computer, taken for this process; false when refused.
    virtual bool EnableShutdownPrivilege() = 0;
    virtual bool Restart() = 0;
};

// The capture engine applies binding changes at once: no restart is ever needed.
class CImmediateRestartService final : public IRestartService {
public:
    bool RestartNeeded() override { return false; }
    bool EnableShutdownPrivilege() override { return false; }
    bool Restart() override { return false; }
};

// For those who want the question all the same (--offer-reboot): restarts the machine
// through the kernel, with the CAP_SYS_BOOT capability as the privilege.
class CSystemRestartService final : public IRestartService {
public:
    bool RestartNeeded() override { return true; }
    bool EnableShutdownPrivilege() override;
    bool Restart() override;
};

}  // namespace bindwright
