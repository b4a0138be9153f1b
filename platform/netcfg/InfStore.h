// The store of installation files: copies of the setup files that a component was
// installed from, kept in the LocalMachine registry hive under
// "System\DriverStore\Inf\<file name>" (values SourcePath and Content), so that the
// network configuration holds everything its components came with. File names
// compare without regard to case; copying a file of a stored name replaces it.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr size_t kMaxInfFileSize = 1 << 20;

// Copies the regular file at path (at most kMaxInfFileSize bytes) into the store under
// its file name, which it returns in storedName. On failure, error says why.
bool CopyInfFile(const std::string& path, std::string& storedName, std::string& error);

// The stored copy of name, if there is one.
bool QueryInfFile(const std::string& name, std::vector<uint8_t>& content, std::string& sourcePath);

}  // namespace platform
