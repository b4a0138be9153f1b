// Where a program finds the suite's data files (installation files, description files). In the
// build tree they lie next to the program; an installed program finds them below
// ${datadir}/lumenar, first relative to its own folder (so an installed tree may move), then
// at the path the suite was configured to install to.
#pragma once

#include <string>

namespace platform {

// The folder of the running program ("." when it cannot be read).
std::string ProgramFolder();

// The folder that holds file: programFolder itself when the file lies there, else the first
// of <programFolder>/<datadir from bindir>/<subfolder> and <configured datadir>/<subfolder>
// that holds it; programFolder when none does (the caller's message then names it).
std::string FindDataFolder(const std::string& programFolder, const std::string& subfolder,
                           const std::string& file);

}  // namespace platform
