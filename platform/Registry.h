// A small hierarchical store with registry semantics: keys named by backslash paths
// ("Software\Corvane\Portix\Parameters"), values of four kinds (32-bit, string,
// multi-string, binary). Two hives: CurrentUser under $LUMENAR_USER_REGISTRY or
// $XDG_CONFIG_HOME/lumenar/registry (or ~/.config/lumenar/registry), LocalMachine
// under $LUMENAR_SYSTEM_REGISTRY or /var/lib/lumenar/registry. Key and value names
// compare without regard to ASCII case, as the registry does; the empty path is the
// hive's root key and the empty value name its default value. A query of a value of
// another kind fails. Every write is atomic (temp file, fsync, rename) under an flock
// of the key, so two processes never see half a write. Key path components are
// checked: empty, ".", "..", and names with '/' or NUL are refused. Objects are not
// shared between threads; the files are safe across threads and processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

enum class Hive { CurrentUser, LocalMachine };

enum class RegType : uint32_t { None = 0, String = 1, Binary = 3, Dword = 4, MultiString = 7 };

// Root folder of a hive, from the environment at the moment of the call.
std::string RegistryRoot(Hive hive);

class CRegistryKey {
public:
    // Opens an existing key, or with create, creates it and its parents.
    // Returns nothing when the key is absent (and not created) or the path is invalid.
    static std::optional<CRegistryKey> Open(Hive hive, const std::string& path, bool create);
    // Removes a key with its values and subkeys; true when it existed and is gone.
    static bool DeleteKey(Hive hive, const std::string& path);

    bool QueryDword(const std::string& name, uint32_t& value) const;
    bool SetDword(const std::string& name, uint32_t value);
    // Several 32-bit values in one atomic write, in order; nothing is written when every one
    // already holds its value (a file write with its syncs costs milliseconds).
    bool SetDwords(const std::vector<std::pair<std::string, uint32_t>>& values);
    bool QueryString(const std::string& name, std::string& value) const;
    bool SetString(const std::string& name, const std::string& value);
    bool QueryMultiString(const std::string& name, std::vector<std::string>& value) const;
    bool SetMultiString(const std::string& name, const std::vector<std::string>& value);
    bool QueryBinary(const std::string& name, std::vector<uint8_t>& value) const;
    bool SetBinary(const std::string& name, const std::vector<uint8_t>& value);
    RegType QueryType(const std::string& name) const;
    bool DeleteValue(const std::string& name);

    std::vector<std::string> ValueNames() const;
    std::vector<std::string> SubkeyNames() const;
    const std::string& Path() const { return m_path; }

private:
    CRegistryKey(Hive hive, std::string path, std::string directory);
    bool QueryRaw(const std::string& name, RegType type, std::vector<uint8_t>& data) const;
    bool SetRaw(const std::string& name, RegType type, std::vector<uint8_t> data);

    Hive m_hive;
    std::string m_path;
    std::string m_directory;
};

}  // namespace platform
