/*
 * Reads and replaces the hub's settings file, giving failures as a message. Load passes the text
 * through ReadAll, the JSON parser and HubConfig, and stops at the first fault. Save writes a
 * temporary file beside the target and renames it over, so the target holds either the old
 * settings or the new ones. RemoveLeftovers deletes temporary files that an interrupted Save left,
 * so it must not run during a Save: it would take that file too. The object holds only its path.
 */
#include "ConfigFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far more than the file's own shape needs; deeper is refused, not walked.
constexpr int kMaxDepth = 32;

// "/a/hub.json" gives "/a", "hub.json" gives "." and "/hub.json" gives "/". Both "." and "/" give
// themselves again, which ends the recursion in MakeFolders.
std::string Folder(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates the folder and its parents as needed (mode 0700 for new ones).
bool MakeFolders(const std::string& folder)
{
    struct stat info {};
    // errno is set by hand, since stat succeeded and EnsureFolder builds its message from errno.
    if (::stat(folder.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode) || (errno = ENOTDIR, false);
    const std::string parent = Folder(folder);
    if (parent != folder && !MakeFolders(parent))
        return false;
    // EEXIST is success: another process may have made the folder since stat looked.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// A write may take only a part: of 10000 bytes with 4096 taken, the next round writes the other
// 5904. A return of 0 counts as failure rather than being tried forever.
bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t done = ::write(fd, text.data(), text.size());
        if (done > 0)
            text.remove_prefix(static_cast<std::size_t>(done));
        else if (!(done < 0 && errno == EINTR))
            return false;
    }
    return true;
}

// Reads the file if it is one the hub may replace: a regular file of this
// user's, not a link (O_NOFOLLOW) nor a FIFO (opened without waiting for a writer).
bool ReadAll(const std::string& path, std::string& text, int& error, std::string& refusal)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        if (error == ELOOP)
            refusal = "is a symbolic link; a write would replace the link with a file, so give --config the file itself";
        return false;
    }
    struct stat info {};
    // Checked on the open descriptor, not on the path, so the file judged is the file read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        refusal = !S_ISREG(info.st_mode) ? "is not a regular file"
                                         : "belongs to another user (uid " + std::to_string(info.st_uid)
                                               + "); the hub writes only a file of its own user's";
        ::close(fd);
        return false;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t done = ::read(fd, buffer, sizeof buffer);
        if (done > 0) {
            text.append(buffer, static_cast<std::size_t>(done));
        } else if (done == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno;
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

// Line and column (from 1) of the byte at offset.
std::pair<std::size_t, std::size_t> Position(std::string_view text, std::size_t offset)
{
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

}  // namespace

// A variable that does not hold an absolute path is passed over. With neither usable the result is
// empty, which the caller must check for.
std::string ConfigFile::DefaultPath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return std::string(config) + "/hdmi-matrix/hub.json";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.config/hdmi-matrix/hub.json";
    return {};
}

std::string ConfigFile::TokenPathFor(const std::string& configPath)
{
    return Folder(configPath) + "/hub.token";
}

ConfigFile::ConfigFile(std::string path) : path_(std::move(path)) {}

bool ConfigFile::EnsureFolder(std::string& error) const
{
    const std::string folder = Folder(path_);
    if (MakeFolders(folder))
        return true;
    error = "cannot make the folder " + folder + " (" + std::strerror(errno) + ")";
    return false;
}

std::optional<HubConfig> ConfigFile::Load(std::string& error) const
{
    std::string text;
    int failure = 0;
    std::string refusal;
    if (!ReadAll(path_, text, failure, refusal)) {
        // Looked at first, since a link sets both refusal and failure. A missing file is no error:
        // it gives the default settings.
        if (!refusal.empty())
            error = path_ + ": " + refusal;
        else if (failure == ENOENT)
            return HubConfig{};
        else
            error = path_ + ": cannot be read (" + std::strerror(failure) + ")";
        return std::nullopt;
    }
    auto parsed = FieldReader::ParseJson(text, kMaxDepth);
    if (const auto* fault = std::get_if<FieldReader::JsonFault>(&parsed)) {
        std::string where = path_;
        if (fault->at) {
            const auto [line, column] = Position(text, *fault->at);
            where += ":" + std::to_string(line) + ":" + std::to_string(column);
        }
        error = where + (fault->tooDeep ? ": " : ": does not parse as JSON: ") + fault->reason;
        return std::nullopt;
    }
    const nlohmann::json& value = std::get<nlohmann::json>(parsed);
    auto config = HubConfig::FromJson(value);
    if (const auto* fault = std::get_if<FieldError>(&config)) {
        error = path_ + ": " + fault->field + " " + fault->message;
        return std::nullopt;
    }
    return std::get<HubConfig>(config);
}

bool ConfigFile::Save(const HubConfig& config, std::string& error) const
{
    const std::string folder = Folder(path_);
    // Reads errno when called, so nothing may change it in between; the clean-up paths below save
    // and restore it for that.
    const auto fail = [&](const std::string& what) {
        error = what + " (" + std::strerror(errno) + ")";
        return false;
    };
    if (!EnsureFolder(error))
        return false;
    // In the same folder, because rename cannot cross file systems. mkostemp then writes the real
    // name into temporary.
    std::string temporary = path_ + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("cannot write in " + folder);
    const std::string text = config.ToJson().dump(2) + "\n";
    // Labels and presets are the user's own, as the token beside them is.
    if (::fchmod(fd, 0600) != 0 || !WriteAll(fd, text) || ::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = saved;
        return fail("cannot write " + temporary);
    }
    ::close(fd);
    // Reached only once the data is flushed: renamed earlier, a crash could leave the final name
    // on an incomplete file.
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        return fail("cannot replace " + path_);
    }
    // The rename itself lasts only once the folder is on disk too.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::size_t ConfigFile::RemoveLeftovers() const
{
    // mkostemp's names: the file's own name, a dot and six letters or digits.
    const std::string folder = Folder(path_);
    const std::string name = path_.substr(path_.find_last_of('/') + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view found = entry->d_name;
        // For hub.json a match has 8 + 7 = 15 characters. The length is compared first, as substr
        // throws when its start lies past the end.
        if (found.size() != name.size() + 7 || !found.starts_with(name + ".")
            || !std::ranges::all_of(found.substr(name.size() + 1),
                                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
            continue;
        struct stat info {};
        // A link, a folder or another user's file is left alone, and only a removal that worked is
        // counted.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && info.st_uid == ::geteuid() && ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}
