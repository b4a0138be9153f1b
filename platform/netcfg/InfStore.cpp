#include "platform/netcfg/InfStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/FileDescriptor.h"
#include "platform/Registry.h"

namespace platform {
namespace {

constexpr char kInfStoreKey[] = "System\\DriverStore\\Inf";

std::string InfKeyPath(const std::string& name) {
    return std::string(kInfStoreKey) + "\\" + name;
}

bool IsStorableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('\\') == std::string::npos;
}

// Reads a whole regular file of at most limit bytes; error says why not.
bool ReadRegularFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes,
                     std::string& error) {
    // O_NONBLOCK: a FIFO put in the file's place must not hang the setup.
    const CFileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    const int fd = file.Get();
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!ok) {
        error = path + " is not a regular file";
    }
    bytes.clear();
    uint8_t buffer[8192];
    while (ok) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ok = false;
        } else if (got == 0) {
            break;
        } else if (static_cast<size_t>(got) > limit - bytes.size()) {
            error = path + " is larger than " + std::to_string(limit) + " bytes";
            ok = false;
        } else {
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
    }
    return ok;
}

}  // namespace

bool CopyInfFile(const std::string& path, std::string& storedName, std::string& error) {
    storedName = path.substr(path.find_last_of('/') + 1);
    if (!IsStorableName(storedName)) {
        error = "\"" + path + "\" does not name a file that can be stored";
        return false;
    }
    std::vector<uint8_t> content;
    if (!ReadRegularFile(path, kMaxInfFileSize, content, error)) {
        return false;
    }
    std::optional<CRegistryKey> key =
        CRegistryKey::Open(Hive::LocalMachine, InfKeyPath(storedName), true);
    if (!key || !key->SetString("SourcePath", path) || !key->SetBinary("Content", content)) {
        error = "cannot store " + storedName + " in the installation files at " +
                RegistryRoot(Hive::LocalMachine) +
                "; run as root, or point LUMENAR_SYSTEM_REGISTRY at a writable folder";
        return false;
    }
    return true;
}

bool QueryInfFile(const std::string& name, std::vector<uint8_t>& content, std::string& sourcePath) {
    if (!IsStorableName(name)) {
        return false;
    }
    const std::optional<CRegistryKey> key =
        CRegistryKey::Open(Hive::LocalMachine, InfKeyPath(name), false);
    return key && key->QueryBinary("Content", content) &&
           key->QueryString("SourcePath", sourcePath);
}

}  // namespace platform
