// Well-known folders of the user and the system, after the XDG base-directory and user-dirs
// conventions and the environment. Paths come back without a trailing separator; an empty
// string means the folder cannot be determined.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace platform {

// $HOME when set and absolute, otherwise the home folder of the user's password entry.
std::string HomeFolder();
// $TMPDIR when it names an absolute path, otherwise /tmp.
std::string TempFolderPath();
// $XDG_CONFIG_HOME when absolute, otherwise ~/.config.
std::string ConfigHome();
// $XDG_DATA_HOME when absolute, otherwise ~/.local/share.
std::string DataHome();
// $XDG_CACHE_HOME when absolute, otherwise ~/.cache.
std::string CacheHome();
// $XDG_CONFIG_DIRS (absolute entries), otherwise /etc/xdg.
std::vector<std::string> ConfigDirs();
// $XDG_DATA_DIRS (absolute entries), otherwise /usr/local/share and /usr/share.
std::vector<std::string> DataDirs();

enum class UserFolder { Desktop, Documents, Download, Music, Pictures, PublicShare, Templates, Videos };

// The user folder from ConfigHome()/user-dirs.dirs. Not configured: the home folder, except
// the desktop, which is ~/Desktop.
std::string UserFolderPath(UserFolder which);
// Parses the text of a user-dirs.dirs file: XDG_<NAME>_DIR="$HOME/..." or "/...".
// Keys are the <NAME> parts ("DOCUMENTS"); values are absolute paths.
std::map<std::string, std::string> ParseUserDirs(const std::string& text, const std::string& home);

// The absolute path of the running program file; empty when it cannot be read.
std::string ExecutablePath();
// The folder part of a path, without trailing separator ("/a/b" for "/a/b/c"; "/" for "/c").
std::string ParentFolder(const std::string& path);

bool IsFolder(const std::string& path);
bool IsRegularFile(const std::string& path);
// True when a directory entry of that name exists, of any kind (a dangling link included).
bool EntryExists(const std::string& path);

}  // namespace platform
