#include "platform/DataFolder.h"

#include <filesystem>
#include <system_error>

#ifndef LUMENAR_DATADIR_FROM_BINDIR
#define LUMENAR_DATADIR_FROM_BINDIR "../share/lumenar"
#endif
#ifndef LUMENAR_DATADIR
#define LUMENAR_DATADIR "/usr/local/share/lumenar"
#endif

namespace platform {

std::string ProgramFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

std::string FindDataFolder(const std::string& programFolder, const std::string& subfolder,
                           const std::string& file) {
    const std::filesystem::path program(programFolder);
    const std::filesystem::path candidates[] = {
        program,
        program / LUMENAR_DATADIR_FROM_BINDIR / subfolder,
        std::filesystem::path(LUMENAR_DATADIR) / subfolder,
    };
    for (const std::filesystem::path& folder : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(folder / file, error)) {
            return folder.lexically_normal().string();
        }
    }
    return programFolder;
}

}  // namespace platform
