// On-disk layout of a hive: every key is a directory. The hive root is the root key;
// a key's subkeys live in its "keys" folder under their lower-cased names, so lookups
// ignore ASCII case, and each subkey keeps the name it was created with in its "name"
// file for enumeration. A key's values live in one "values" file that is replaced as a
// whole (temp file, fsync, rename, fsync of the folder) while the writer holds an
// exclusive flock on the key's "lock" file; readers take a shared flock.
//
// "values" file: the magic "LRV1", then per value: u32 name length, name bytes,
// u32 type, u32 data length, data bytes (all little-endian). Dword data is 4 bytes,
// string data the bytes of the string, multi-string data a u32 count followed by
// (u32 length, bytes) per string, binary data the bytes themselves.
#include "platform/Registry.h"

#include "platform/FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unordered_map>

namespace platform {
namespace {

// Starts with a slash because it is appended straight to a key's directory; the file names below
// are joined with a separate "/".
constexpr char kKeysDir[] = "/keys";
constexpr char kValuesFile[] = "values";
constexpr char kNameFile[] = "name";
// The lock has a file of its own because "values" is replaced by rename: a lock on the old file
// would not hold back a writer that opened the new one.
constexpr char kLockFile[] = "lock";
constexpr uint8_t kMagic[4] = {'L', 'R', 'V', '1'};
// Past this size SubkeyNames ignores the name file and shows the folder's name instead.
constexpr size_t kMaxNameFileSize = 4096;
// A key's values file larger than this is not read (a key holds settings, not data).
constexpr size_t kMaxValuesFileSize = 16u << 20;

struct VALUE_ENTRY {
    std::string name;
    RegType type;
    std::vector<uint8_t> data;
};

// Changes only A to Z, whatever the locale, so bytes of UTF-8 text stay as they are. Folder names
// on disk depend on this mapping, so changing it would make existing keys unreachable.
std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

// Each component becomes a folder name, so "..", a slash or a NUL must not get through: they would
// lead outside the hive or cut the path short.
bool IsValidComponent(const std::string& component) {
    return !component.empty() && component != "." && component != ".." &&
           component.find('/') == std::string::npos && component.find('\0') == std::string::npos;
}

// Splits a backslash path into checked components; the empty path names the root key.
bool SplitPath(const std::string& path, std::vector<std::string>& components) {
    components.clear();
    if (path.empty()) {
        return true;
    }
    size_t start = 0;
    while (true) {
        const size_t end = path.find('\\', start);
        // For "Foo\Bar" this yields "Foo" and then "Bar". A leading, trailing or doubled backslash
        // yields an empty component, which fails the whole path.
        std::string component = path.substr(start, end == std::string::npos ? end : end - start);
        if (!IsValidComponent(component)) {
            return false;
        }
        components.push_back(std::move(component));
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}

// Builds the directory of the first count components: for "Foo\Bar", a count of 2 gives
// root/keys/foo/keys/bar, 1 gives root/keys/foo and 0 the root itself. Open and DeleteKey use
// smaller counts to reach parents.
std::string KeyDirectory(const std::string& root, const std::vector<std::string>& components,
                         size_t count) {
    std::string directory = root;
    for (size_t i = 0; i < count; ++i) {
        directory += kKeysDir;
        directory += '/';
        directory += AsciiLower(components[i]);
    }
    return directory;
}

// The user's hive is closed to other users, while the machine's hive can be read by everyone and
// written by its owner. mkdir still applies the umask to these bits.
mode_t DirectoryMode(Hive hive) {
    return hive == Hive::CurrentUser ? 0700 : 0755;
}
mode_t FileMode(Hive hive) {
    return hive == Hive::CurrentUser ? 0600 : 0644;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool MakeDirectory(const std::string& path, mode_t mode) {
    // An existing directory counts as success, so two processes may create the same key at once.
    // Its mode is left alone.
    return mkdir(path.c_str(), mode) == 0 || (errno == EEXIST && IsDirectory(path));
}

bool MakeDirectories(const std::string& path, mode_t mode) {
    // The search starts at 1 to skip the leading slash, so "/a/b/c" makes "/a", then "/a/b", and
    // the last call makes the full path.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (!MakeDirectory(path.substr(0, slash), mode)) {
            return false;
        }
    }
    return MakeDirectory(path, mode);
}

// Makes a rename or link in the directory survive a crash. It is best effort: the change is
// already visible, so a failure here is not reported.
void SyncDirectory(const std::string& path) {
    CFileDescriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.IsValid()) {
        fsync(fd.Get());
    }
}

// Blocks until the lock is granted, starting again when a signal interrupts it. The lock belongs
// to the open file, so fd must stay open for as long as the protection is needed.
bool LockFile(int fd, int operation) {
    while (flock(fd, operation) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Reads to the end of the file; fails past limit bytes.
bool ReadAll(int fd, std::vector<uint8_t>& bytes, size_t limit = SIZE_MAX) {
    bytes.clear();
    uint8_t buffer[16384];
    while (true) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        // bytes never grows past limit, so the subtraction cannot wrap. With a limit of 4096, a
        // file of exactly 4096 bytes is read and one of 4097 fails. After a failure bytes may hold
        // a part of the file.
        if (static_cast<size_t>(got) > limit - bytes.size()) {
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        // write may take only part of the data, so the loop goes on from where it stopped. A
        // result of 0 counts as failure, since repeating it might never end.
        const ssize_t done = write(fd, data, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// Writes bytes to a fresh temp file in directory, synced and with the hive's mode;
// returns its path, or empty on failure (nothing left behind).
std::string WriteTempFile(const std::string& directory, const char* stem,
                          const std::vector<uint8_t>& bytes, mode_t mode) {
    // The temp file lies in the target's own directory because rename and link work only within
    // one file system.
    std::string pattern = directory + "/" + stem + ".tmp.XXXXXX";
    // mkostemp writes the chosen name over the X characters, so it needs a writable,
    // NUL-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    CFileDescriptor fd(mkostemp(buffer.data(), O_CLOEXEC));
    if (!fd.IsValid()) {
        return {};
    }
    const std::string path(buffer.data());
    // mkostemp creates the file as 0600; fchmod then sets the exact mode, independent of the
    // umask. The fsync must come before the caller's rename, or a crash could leave the final name
    // on a file without its contents.
    if (fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), bytes.data(), bytes.size()) ||
        fsync(fd.Get()) != 0) {
        unlink(path.c_str());
        return {};
    }
    return path;
}

// Replaces directory/name with bytes so that readers see either the old or the new file.
bool ReplaceFile(const std::string& directory, const char* name, const std::vector<uint8_t>& bytes,
                 mode_t mode) {
    const std::string temp = WriteTempFile(directory, name, bytes, mode);
    if (temp.empty()) {
        return false;
    }
    // rename swaps the name in one step. A reader that has the old file open keeps reading the old
    // contents to the end.
    if (rename(temp.c_str(), (directory + "/" + name).c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    SyncDirectory(directory);
    return true;
}

// Gives a new key its display name unless it already has one (the first creator wins).
void WriteNameOnce(const std::string& directory, const std::string& name, mode_t mode) {
    const std::string target = directory + "/" + kNameFile;
    // Only a shortcut that saves a temp file for keys that are already named; the link below
    // decides between two creators.
    if (access(target.c_str(), F_OK) == 0) {
        return;
    }
    const std::string temp =
        WriteTempFile(directory, kNameFile, std::vector<uint8_t>(name.begin(), name.end()), mode);
    if (temp.empty()) {
        return;
    }
    // link fails when the target exists, where rename would replace it, so a name once written
    // stays. Failures are not reported, because SubkeyNames can do without the file.
    if (link(temp.c_str(), target.c_str()) == 0) {
        SyncDirectory(directory);
    }
    // Drops the temporary name in both cases; after a successful link the contents live on under
    // the target name.
    unlink(temp.c_str());
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    // Lowest byte first on any machine: 300 is stored as 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void PutBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Reads little-endian fields from a buffer without ever passing its end.
class CReader {
public:
    CReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool AtEnd() const { return m_pos == m_size; }
    bool U32(uint32_t& value) {
        // m_pos never exceeds m_size, so this subtraction cannot wrap. Adding to m_pos and
        // comparing could overflow with a size taken from a damaged file. A failed read leaves the
        // position where it was.
        if (m_size - m_pos < 4) {
            return false;
        }
        value = 0;
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | m_data[m_pos + i];
        }
        m_pos += 4;
        return true;
    }
    // Hands out a pointer into the caller's buffer, not a copy; it is valid only while that buffer
    // lives unchanged.
    bool Bytes(uint32_t size, const uint8_t*& data) {
        if (m_size - m_pos < size) {
            return false;
        }
        data = m_data + m_pos;
        m_pos += size;
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// {"ab", "c"} becomes 4 + (4 + 2) + (4 + 1) = 15 bytes. The casts to 32 bits rely on
// SetMultiString having checked the count and each length.
std::vector<uint8_t> EncodeMultiString(const std::vector<std::string>& strings) {
    std::vector<uint8_t> data;
    PutU32(data, static_cast<uint32_t>(strings.size()));
    for (const std::string& text : strings) {
        PutU32(data, static_cast<uint32_t>(text.size()));
        PutBytes(data, text.data(), text.size());
    }
    return data;
}

bool DecodeMultiString(const std::vector<uint8_t>& data, std::vector<std::string>& strings) {
    CReader reader(data.data(), data.size());
    uint32_t count = 0;
    if (!reader.U32(count)) {
        return false;
    }
    std::vector<std::string> decoded;
    // count comes from the file, so no memory is reserved from it; a count that is too large fails
    // at the first missing string.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        const uint8_t* bytes = nullptr;
        if (!reader.U32(size) || !reader.Bytes(size, bytes)) {
            return false;
        }
        decoded.emplace_back(reinterpret_cast<const char*>(bytes), size);
    }
    // Bytes left over mean that the count and the contents disagree, so the whole value is
    // rejected.
    if (!reader.AtEnd()) {
        return false;
    }
    // The result is handed over only on success, so a failed decode leaves the caller's list
    // untouched.
    strings = std::move(decoded);
    return true;
}

bool IsWellFormed(RegType type, const std::vector<uint8_t>& data) {
    std::vector<std::string> strings;
    switch (type) {
        case RegType::Dword:
            // QueryDword indexes four bytes without a check of its own and depends on this test.
            return data.size() == 4;
        case RegType::String:
        case RegType::Binary:
            return true;
        case RegType::MultiString:
            return DecodeMultiString(data, strings);
        // None and numbers outside the enum both end in false, so ParseValues keeps no entry with
        // such a type.
        case RegType::None:
            break;
    }
    return false;
}

// Returns a pointer into entries, valid only until the vector grows or loses elements. Names must
// be unique without regard to case, as ParseValues and the setters keep them; otherwise only the
// first would be found.
VALUE_ENTRY* FindEntry(std::vector<VALUE_ENTRY>& entries, const std::string& name) {
    for (VALUE_ENTRY& entry : entries) {
        if (EqualsNoCase(entry.name, name)) {
            return &entry;
        }
    }
    return nullptr;
}

// Reads what it can: a damaged file yields its intact leading entries, entries with a
// bad type or malformed data are skipped. A name that comes again replaces the earlier
// entry in place. Linear in the file's size: names are found through an index by their
// lower-cased form, not by a walk over the entries read so far.
std::vector<VALUE_ENTRY> ParseValues(const std::vector<uint8_t>& bytes) {
    std::vector<VALUE_ENTRY> entries;
    if (bytes.size() < sizeof(kMagic) || std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) {
        return entries;
    }
    std::unordered_map<std::string, size_t> index;
    CReader reader(bytes.data() + sizeof(kMagic), bytes.size() - sizeof(kMagic));
    while (!reader.AtEnd()) {
        uint32_t nameSize = 0;
        uint32_t type = 0;
        uint32_t dataSize = 0;
        const uint8_t* name = nullptr;
        const uint8_t* data = nullptr;
        if (!reader.U32(nameSize) || !reader.Bytes(nameSize, name) || !reader.U32(type) ||
            !reader.U32(dataSize) || !reader.Bytes(dataSize, data)) {
            // Once a field is cut off, the start of the next entry is unknown, so parsing ends
            // with what was read.
            break;
        }
        VALUE_ENTRY entry{std::string(reinterpret_cast<const char*>(name), nameSize),
                          static_cast<RegType>(type), std::vector<uint8_t>(data, data + dataSize)};
        // The lengths were sound here, so the reader already stands at the next entry and only
        // this one is dropped. ModifyValues writes back what was parsed, so a skipped entry
        // disappears from the file with the next change.
        if (!IsWellFormed(entry.type, entry.data)) {
            continue;
        }
        // The index holds each name's position in entries. If "Size" is followed by "SIZE", the
        // second finds position 0 and takes over that slot, spelling included.
        const auto [at, added] = index.try_emplace(AsciiLower(entry.name), entries.size());
        if (added) {
            entries.push_back(std::move(entry));
        } else {
            entries[at->second] = std::move(entry);
        }
    }
    return entries;
}

// The inverse of ParseValues, keeping the order of entries. A Dword named "a" takes 4 + 1 + 4 + 4
// + 4 = 17 bytes after the 4 of the magic. The casts rely on the setters' FitsU32 checks.
std::vector<uint8_t> SerializeValues(const std::vector<VALUE_ENTRY>& entries) {
    std::vector<uint8_t> bytes(kMagic, kMagic + sizeof(kMagic));
    for (const VALUE_ENTRY& entry : entries) {
        PutU32(bytes, static_cast<uint32_t>(entry.name.size()));
        PutBytes(bytes, entry.name.data(), entry.name.size());
        PutU32(bytes, static_cast<uint32_t>(entry.type));
        PutU32(bytes, static_cast<uint32_t>(entry.data.size()));
        PutBytes(bytes, entry.data.data(), entry.data.size());
    }
    return bytes;
}

bool ReadValuesFile(const std::string& directory, std::vector<VALUE_ENTRY>& entries) {
    entries.clear();
    CFileDescriptor fd(open((directory + "/" + kValuesFile).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid()) {
        // A key without a values file is simply empty and counts as read. If its directory is gone
        // too, the key was deleted, and the read fails, which also stops ModifyValues from
        // writing.
        return errno == ENOENT && IsDirectory(directory);
    }
    std::vector<uint8_t> bytes;
    if (!ReadAll(fd.Get(), bytes, kMaxValuesFileSize)) {
        return false;
    }
    entries = ParseValues(bytes);
    return true;
}

// Readers may lack the right to create the lock file (a system hive read by a user);
// they read without it, which the atomic replacement makes safe.
bool LoadValues(const std::string& directory, std::vector<VALUE_ENTRY>& entries) {
    CFileDescriptor lock(open((directory + "/" + kLockFile).c_str(), O_RDONLY | O_CLOEXEC));
    // A missing lock file is accepted, but a lock that is there and cannot be taken fails the
    // read.
    if (lock.IsValid() && !LockFile(lock.Get(), LOCK_SH)) {
        return false;
    }
    return ReadValuesFile(directory, entries);
}

// Opens the lock file, creating it if needed, but takes no lock; ModifyValues does that itself.
// Open uses it only to have the file in place.
CFileDescriptor OpenWriteLock(const std::string& directory, Hive hive) {
    return CFileDescriptor(
        open((directory + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, FileMode(hive)));
}

// Read, change and atomically replace the values of a key under its exclusive lock.
bool ModifyValues(const std::string& directory, Hive hive,
                  const std::function<bool(std::vector<VALUE_ENTRY>&)>& change) {
    // The lock stays open until the function returns, so it covers reading, changing and
    // replacing. If it covered only the write, two writers could start from the same state and one
    // change would be lost.
    CFileDescriptor lock = OpenWriteLock(directory, hive);
    if (!lock.IsValid() || !LockFile(lock.Get(), LOCK_EX)) {
        return false;
    }
    std::vector<VALUE_ENTRY> entries;
    // change runs at most once, and a false from it ends the call without touching the file.
    // DeleteValue uses this for a name it cannot find, SetDwords for values that are already
    // right.
    if (!ReadValuesFile(directory, entries) || !change(entries)) {
        return false;
    }
    std::vector<uint8_t> bytes = SerializeValues(entries);
    if (bytes.size() > kMaxValuesFileSize) {
        return false;  // it could not be read back
    }
    return ReplaceFile(directory, kValuesFile, bytes, FileMode(hive));
}

// Lengths are stored in 32 bits. A larger one would be cut by the casts and make the rest of the
// file unreadable.
bool FitsU32(size_t size) {
    return size <= 0xFFFFFFFFu;
}

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    // A relative HOME is ignored, as the result would depend on the current directory; the
    // password database is asked instead. An empty result means that no home is known.
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

}  // namespace

// The environment override comes first for either hive. An empty result, possible only for the
// user's hive, makes Open and DeleteKey fail. Both ask anew on each call, while an open key keeps
// the directory it was opened with.
std::string RegistryRoot(Hive hive) {
    const char* variable = std::getenv(hive == Hive::CurrentUser ? "LUMENAR_USER_REGISTRY"
                                                                 : "LUMENAR_SYSTEM_REGISTRY");
    if (variable != nullptr && variable[0] != '\0') {
        return variable;
    }
    if (hive == Hive::LocalMachine) {
        return "/var/lib/lumenar/registry";
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/lumenar/registry";
    }
    const std::string home = HomeDirectory();
    return home.empty() ? std::string() : home + "/.config/lumenar/registry";
}

// Checks nothing itself; Open passes a directory that it has found or made.
CRegistryKey::CRegistryKey(Hive hive, std::string path, std::string directory)
    : m_hive(hive), m_path(std::move(path)), m_directory(std::move(directory)) {}

std::optional<CRegistryKey> CRegistryKey::Open(Hive hive, const std::string& path, bool create) {
    std::vector<std::string> components;
    const std::string root = RegistryRoot(hive);
    if (root.empty() || !SplitPath(path, components)) {
        return std::nullopt;
    }
    const std::string directory = KeyDirectory(root, components, components.size());
    // Without create nothing is written, so a hive that is only readable can be opened this way.
    if (!create) {
        if (!IsDirectory(directory)) {
            return std::nullopt;
        }
        return CRegistryKey(hive, path, directory);
    }
    const mode_t dirMode = DirectoryMode(hive);
    if (!MakeDirectories(root, dirMode)) {
        return std::nullopt;
    }
    // Creates from the root down, since mkdir needs the parent. For "Foo\Bar" the first round
    // makes keys and keys/foo, the second keys/foo/keys and keys/foo/keys/bar. Levels made before
    // a failure stay behind.
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string parent = KeyDirectory(root, components, i);
        const std::string child = KeyDirectory(root, components, i + 1);
        if (!MakeDirectory(parent + kKeysDir, dirMode) || !MakeDirectory(child, dirMode)) {
            return std::nullopt;
        }
        WriteNameOnce(child, components[i], FileMode(hive));
    }
    // Leaves the lock file behind for later readers, who do not create it, and fails the call when
    // the key cannot be written.
    CFileDescriptor lock = OpenWriteLock(directory, hive);
    if (!lock.IsValid()) {
        return std::nullopt;
    }
    return CRegistryKey(hive, path, directory);
}

bool CRegistryKey::DeleteKey(Hive hive, const std::string& path) {
    std::vector<std::string> components;
    const std::string root = RegistryRoot(hive);
    // The empty path names the root key, which cannot be deleted; without this test, size() - 1
    // below would wrap.
    if (root.empty() || !SplitPath(path, components) || components.empty()) {
        return false;
    }
    const std::string directory = KeyDirectory(root, components, components.size());
    const std::string parent = KeyDirectory(root, components, components.size() - 1);
    if (!IsDirectory(directory)) {
        return false;
    }
    // Move the key out of sight in one step, then remove it at leisure. Taking its lock
    // first lets a write in progress finish.
    std::string pattern = parent + "/deleting.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // The trash folder lies beside the parent's "keys" folder, not inside it, so SubkeyNames does
    // not list it, and the rename stays within one file system.
    if (mkdtemp(buffer.data()) == nullptr) {
        return false;
    }
    const std::string trash(buffer.data());
    bool moved = false;
    {
        CFileDescriptor lock(open((directory + "/" + kLockFile).c_str(), O_RDONLY | O_CLOEXEC));
        if (lock.IsValid()) {
            // The result is ignored: a key whose lock cannot be taken is deleted all the same.
            // Only this key's lock is taken, not those of its subkeys.
            LockFile(lock.Get(), LOCK_EX);
        }
        // Takes the whole subtree along in one step. A writer still waiting for the lock then
        // finds the directory gone, and its change fails.
        moved = rename(directory.c_str(), (trash + "/key").c_str()) == 0;
    }
    if (moved) {
        SyncDirectory(parent + kKeysDir);
    }
    std::error_code ignored;
    // Also clears the empty trash folder when the rename failed. Errors do not change the result,
    // because a moved key can no longer be reached by its path.
    std::filesystem::remove_all(trash, ignored);
    return moved;
}

bool CRegistryKey::QueryDword(const std::string& name, uint32_t& value) const {
    std::vector<uint8_t> data;
    if (!QueryRaw(name, RegType::Dword, data)) {
        return false;
    }
    // Puts the little-endian bytes together again: 2C 01 00 00 gives 0x2C + 0x100 = 300.
    value = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
            static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    return true;
}

bool CRegistryKey::SetDword(const std::string& name, uint32_t value) {
    std::vector<uint8_t> data;
    PutU32(data, value);
    return SetRaw(name, RegType::Dword, std::move(data));
}

// Sets all values with one lock and one file replacement, so readers see either none or all of
// them. When a name occurs twice in the list, the later value wins.
bool CRegistryKey::SetDwords(const std::vector<std::pair<std::string, uint32_t>>& values) {
    for (const auto& [name, value] : values) {
        if (!FitsU32(name.size())) {
            return false;
        }
    }
    // ModifyValues returns false both for a failure and for nothing to write; this flag tells them
    // apart. It becomes true only if the lock and the read succeeded and no value differed, and an
    // empty list counts as that case.
    bool unchanged = false;
    const bool written = ModifyValues(m_directory, m_hive, [&](std::vector<VALUE_ENTRY>& entries) {
        bool changed = false;
        for (const auto& [name, value] : values) {
            std::vector<uint8_t> data;
            PutU32(data, value);
            VALUE_ENTRY* existing = FindEntry(entries, name);
            if (existing == nullptr) {
                entries.push_back(VALUE_ENTRY{name, RegType::Dword, std::move(data)});
                changed = true;
            } else if (existing->type != RegType::Dword || existing->data != data) {
                // An entry of another type is turned into a Dword but keeps the spelling its name
                // was stored with.
                existing->type = RegType::Dword;
                existing->data = std::move(data);
                changed = true;
            }
        }
        unchanged = !changed;
        return changed;
    });
    return written || unchanged;
}

bool CRegistryKey::QueryString(const std::string& name, std::string& value) const {
    std::vector<uint8_t> data;
    if (!QueryRaw(name, RegType::String, data)) {
        return false;
    }
    // The length comes from the entry and not from a terminator, so a string with NUL bytes inside
    // comes back whole.
    value.assign(data.begin(), data.end());
    return true;
}

bool CRegistryKey::SetString(const std::string& name, const std::string& value) {
    return SetRaw(name, RegType::String, std::vector<uint8_t>(value.begin(), value.end()));
}

bool CRegistryKey::QueryMultiString(const std::string& name,
                                    std::vector<std::string>& value) const {
    std::vector<uint8_t> data;
    return QueryRaw(name, RegType::MultiString, data) && DecodeMultiString(data, value);
}

bool CRegistryKey::SetMultiString(const std::string& name, const std::vector<std::string>& value) {
    // Checked before encoding, because EncodeMultiString cuts lengths to 32 bits. SetRaw then
    // checks the encoded total.
    for (const std::string& text : value) {
        if (!FitsU32(text.size())) {
            return false;
        }
    }
    return FitsU32(value.size()) && SetRaw(name, RegType::MultiString, EncodeMultiString(value));
}

bool CRegistryKey::QueryBinary(const std::string& name, std::vector<uint8_t>& value) const {
    return QueryRaw(name, RegType::Binary, value);
}

bool CRegistryKey::SetBinary(const std::string& name, const std::vector<uint8_t>& value) {
    return SetRaw(name, RegType::Binary, value);
}

// None stands both for a missing value and for a key that could not be read.
RegType CRegistryKey::QueryType(const std::string& name) const {
    std::vector<VALUE_ENTRY> entries;
    if (!LoadValues(m_directory, entries)) {
        return RegType::None;
    }
    const VALUE_ENTRY* entry = FindEntry(entries, name);
    return entry != nullptr ? entry->type : RegType::None;
}

bool CRegistryKey::DeleteValue(const std::string& name) {
    return ModifyValues(m_directory, m_hive, [&name](std::vector<VALUE_ENTRY>& entries) {
        const auto found = std::find_if(entries.begin(), entries.end(), [&name](const auto& e) {
            return EqualsNoCase(e.name, name);
        });
        // A missing name reports false and leaves the file as it is.
        if (found == entries.end()) {
            return false;
        }
        entries.erase(found);
        return true;
    });
}

// The names come in file order: new values are appended, changed ones keep their place. A key that
// cannot be read gives an empty list, just like a key without values.
std::vector<std::string> CRegistryKey::ValueNames() const {
    std::vector<VALUE_ENTRY> entries;
    std::vector<std::string> names;
    if (LoadValues(m_directory, entries)) {
        for (VALUE_ENTRY& entry : entries) {
            names.push_back(std::move(entry.name));
        }
    }
    return names;
}

std::vector<std::string> CRegistryKey::SubkeyNames() const {
    std::vector<std::string> names;
    const std::string keys = m_directory + kKeysDir;
    const CDirectoryStream dir(opendir(keys.c_str()));
    // The "keys" folder is made with the first subkey, so a missing one means that there are none.
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* item = readdir(dir.get())) {
        const std::string stored = item->d_name;
        const std::string child = keys + "/" + stored;
        // IsDirectory uses stat, so stray files are skipped, as is a subkey that was deleted since
        // the listing began.
        if (stored == "." || stored == ".." || !IsDirectory(child)) {
            continue;
        }
        // The display name is trusted only when it still matches the folder.
        std::string display;
        CFileDescriptor fd(open((child + "/" + kNameFile).c_str(), O_RDONLY | O_CLOEXEC));
        std::vector<uint8_t> bytes;
        if (fd.IsValid() && ReadAll(fd.Get(), bytes, kMaxNameFileSize)) {
            display.assign(bytes.begin(), bytes.end());
        }
        // "MyApp" in the folder "myapp" is shown as "MyApp". A missing, oversized or different
        // name file gives "myapp", so each returned name opens the folder it came from.
        names.push_back(AsciiLower(display) == stored ? display : stored);
    }
    // readdir gives no useful order, so the names are sorted by the form that lookups use.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return AsciiLower(a) < AsciiLower(b);
    });
    return names;
}

bool CRegistryKey::QueryRaw(const std::string& name, RegType type,
                            std::vector<uint8_t>& data) const {
    std::vector<VALUE_ENTRY> entries;
    if (!LoadValues(m_directory, entries)) {
        return false;
    }
    VALUE_ENTRY* entry = FindEntry(entries, name);
    // The type must match exactly, with no conversion between types, and data is left untouched on
    // failure.
    if (entry == nullptr || entry->type != type) {
        return false;
    }
    data = std::move(entry->data);
    return true;
}

bool CRegistryKey::SetRaw(const std::string& name, RegType type, std::vector<uint8_t> data) {
    if (!FitsU32(name.size()) || !FitsU32(data.size())) {
        return false;
    }
    return ModifyValues(m_directory, m_hive, [&](std::vector<VALUE_ENTRY>& entries) {
        if (VALUE_ENTRY* existing = FindEntry(entries, name)) {
            existing->type = type;
            // Moving data out is sound because ModifyValues runs this function at most once.
            // Unlike SetDwords, this path rewrites the file even when the value is the same.
            existing->data = std::move(data);
        } else {
            entries.push_back(VALUE_ENTRY{name, type, std::move(data)});
        }
        return true;
    });
}

}  // namespace platform
