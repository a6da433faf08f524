/*
 * Holds the machine's folder values in global strings and builds paths from them. A static object
 * calls InitFolderValues at start-up and ClearFolderValues at exit; ExpandPathMacros and some
 * cases of GetSpecialFolder read the globals at the time of the call, so a change to them shows in
 * the next result. The remaining known folder numbers ask the platform layer afresh.
 * GetUniqueFileName and the drive list use no folder values.
 */
#include "support/Paths.h"

#include <cctype>
#include <stdexcept>

#include "platform/Drives.h"
#include "platform/Folders.h"

std::string ProgramFilesFolder;
std::string TempFolder;
std::string WindowsFolder;
std::string SystemFolder;
std::string MyDocumentsFolder;
std::string ExeFolder;
std::string AppDataFolder;

void InitFolderValues() {
  TempFolder = AddTrailingDelimiter(platform::TempFolderPath());
  WindowsFolder = "/";
  // WindowsFolder must be set before this fallback reads it; likewise MyDocumentsFolder is set
  // before AppDataFolder falls back to it.
  if (TempFolder.empty()) TempFolder = WindowsFolder;
  SystemFolder = "/usr/bin/";
  ProgramFilesFolder = "/opt/";
  const std::string exe = platform::ExecutablePath();
  ExeFolder = exe.empty() ? std::string() : AddTrailingDelimiter(platform::ParentFolder(exe));
  MyDocumentsFolder = GetSpecialFolder(sfPersonal);
  AppDataFolder = GetSpecialFolder(sfAppData);
  if (AppDataFolder.empty()) AppDataFolder = MyDocumentsFolder;
}

void ClearFolderValues() {
  for (std::string* v : {&ProgramFilesFolder, &TempFolder, &WindowsFolder, &SystemFolder, &MyDocumentsFolder,
                         &ExeFolder, &AppDataFolder})
    v->clear();
}

namespace {
// Start-up of the unit: the folder values exist before any form does.
struct FolderValuesInit {
  // The strings are defined above this object, so they are alive in both its constructor and its
  // destructor.
  FolderValuesInit() { InitFolderValues(); }
  ~FolderValuesInit() { ClearFolderValues(); }
} folderValuesInit;
}  // namespace

std::string ExpandPathMacros(const std::string& text) {
  const std::pair<const char*, const std::string*> macros[] = {
      {"<pf>", &ProgramFilesFolder},   {"<tmp>", &TempFolder}, {"<win>", &WindowsFolder},    {"<sys>", &SystemFolder},
      {"<mydoc>", &MyDocumentsFolder}, {"<exe>", &ExeFolder},  {"<appdata>", &AppDataFolder}};
  std::string result = text;
  // Each pass works on the output of the one before: "<exe>" inside the value of "<pf>" would
  // still be expanded, "<pf>" inside the value of "<exe>" would not.
  for (const auto& [macro, value] : macros) {
    const std::string m = macro;
    std::string out;
    size_t i = 0;
    while (i < result.size()) {
      bool match = i + m.size() <= result.size();
      // Only the text is lowered, so the macros in the table must be lower case; the cast keeps
      // bytes above 127 valid for std::tolower.
      for (size_t k = 0; match && k < m.size(); ++k)
        match = std::tolower(static_cast<unsigned char>(result[i + k])) == m[k];
      if (match) {
        out += *value;
        i += m.size();
      } else {
        out += result[i++];
      }
    }
    result = std::move(out);
  }
  return result;
}

std::string GetSpecialFolder(int folder) {
  using platform::UserFolder;
  std::string path;
  switch (folder) {
    case sfDesktop:
    case sfDesktopDirectory: path = platform::UserFolderPath(UserFolder::Desktop); break;
    case sfPersonal: path = platform::UserFolderPath(UserFolder::Documents); break;
    case sfMyMusic: path = platform::UserFolderPath(UserFolder::Music); break;
    case sfMyVideo: path = platform::UserFolderPath(UserFolder::Videos); break;
    case sfMyPictures: path = platform::UserFolderPath(UserFolder::Pictures); break;
    case sfTemplates: path = platform::UserFolderPath(UserFolder::Templates); break;
    case sfAppData: path = platform::ConfigHome(); break;
    case sfLocalAppData: path = platform::DataHome(); break;
    case sfInternetCache: path = platform::CacheHome(); break;
    // Testing for an empty data home keeps the result empty instead of giving "/fonts" at the
    // root.
    case sfFonts: path = platform::DataHome().empty() ? std::string() : platform::DataHome() + "/fonts"; break;
    case sfPrograms:
    case sfStartMenu:
      path = platform::DataHome().empty() ? std::string() : platform::DataHome() + "/applications";
      break;
    case sfCommonAppData: path = platform::ConfigDirs().front(); break;
    case sfWindows: path = WindowsFolder; break;
    case sfSystem: path = SystemFolder; break;
    case sfProgramFiles: path = ProgramFilesFolder; break;
    case sfProfile: path = platform::HomeFolder(); break;
    default: break;
  }
  return AddTrailingDelimiter(path);
}

bool FileOrFolderExists(const std::string& name) { return platform::EntryExists(name); }

std::string GetUniqueFileName(const std::string& wanted, int32_t maxCounter) {
  const size_t slash = wanted.find_last_of(PathDelimiter);
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = wanted.find_last_of('.');
  // A dot in a folder name starts no extension: in "/v1.2/log" the dot is at 3 and the name starts
  // at 6, so the next candidate is "/v1.2/log1".
  const bool hasExt = dot != std::string::npos && dot >= nameStart;
  const std::string base = hasExt ? wanted.substr(0, dot) : wanted;
  const std::string ext = hasExt ? wanted.substr(dot) : std::string();

  std::string candidate = wanted;
  int32_t counter = 1;
  while (FileOrFolderExists(candidate)) {
    // Testing before the increment keeps the counter from overflowing and makes maxCounter - 1 the
    // last suffix: with 3, the wanted name and suffixes 1 and 2 are tried before the raise.
    if (counter >= maxCounter) throw std::runtime_error("Error Too Many Files In Dir" + wanted.substr(0, nameStart));
    candidate = base + std::to_string(counter) + ext;
    ++counter;
  }
  return candidate;
}

void GetDriveRoots(std::vector<std::string>& list) { list = platform::LogicalDriveRoots(); }
