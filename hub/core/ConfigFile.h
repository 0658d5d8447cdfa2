#pragma once
// The hub's configuration file, $XDG_CONFIG_HOME/hdmi-matrix/hub.json (or
// ~/.config/...), or the one named with --config. A missing file is an empty
// configuration; a file that does not parse, or holds a field that is wrong,
// is an error that names the line and column (or the field) and the file is
// left exactly as it is. Writes are atomic: a temporary file beside it,
// fsync, rename, fsync of the folder, so a crash leaves the old or the new;
// the temporary files a crash leaves are removed at the next start. Since a
// write replaces the file, only a regular file of this user's own is taken:
// a symbolic link, a FIFO or another user's file is refused, not replaced.

#include "HubConfig.h"

#include <optional>
#include <string>

class ConfigFile {
public:
    // The default path for this user; empty when neither XDG_CONFIG_HOME nor HOME is set.
    static std::string DefaultPath();
    // The token file beside the configuration: <folder>/hub.token.
    static std::string TokenPathFor(const std::string& configPath);

    explicit ConfigFile(std::string path);
    const std::string& Path() const { return path_; }

    // Makes the file's folder (mode 0700) when it is missing.
    bool EnsureFolder(std::string& error) const;
    // The configuration, or nothing with the reason in error.
    std::optional<HubConfig> Load(std::string& error) const;
    // False with the reason in error; the file on disk is then unchanged.
    bool Save(const HubConfig& config, std::string& error) const;
    // Removes the temporary files (hub.json.XXXXXX, this user's) that writes
    // cut short left beside the file; how many.
    std::size_t RemoveLeftovers() const;

private:
    std::string path_;
};
