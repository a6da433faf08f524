// Paths of the machine, folder macros, unique output names and drive roots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/Strings.h"  // AddTrailingDelimiter, QuoteIfSpaces, StrToRect, RectToStr

// Folder values, set once at start-up; each non-empty one ends with the separator.
//   <pf>      ProgramFilesFolder  /opt/ (the tree of add-on program packages)
//   <tmp>     TempFolder          $TMPDIR when absolute, otherwise /tmp/
//   <win>     WindowsFolder       / (the root of the running system)
//   <sys>     SystemFolder        /usr/bin/ (the system's own programs)
//   <mydoc>   MyDocumentsFolder   XDG documents folder (user-dirs.dirs), otherwise $HOME/
//   <exe>     ExeFolder           the folder of the running program file
//   <appdata> AppDataFolder       $XDG_CONFIG_HOME, otherwise $HOME/.config/;
//                                 MyDocumentsFolder when there is no home folder
extern std::string ProgramFilesFolder;
extern std::string TempFolder;
extern std::string WindowsFolder;
extern std::string SystemFolder;
extern std::string MyDocumentsFolder;
extern std::string ExeFolder;
extern std::string AppDataFolder;

// Computes the seven values again from the environment (start-up does this once).
void InitFolderValues();
// Empties the seven values.
void ClearFolderValues();

// Replaces "<pf>", "<tmp>", "<win>", "<sys>", "<mydoc>", "<exe>" and "<appdata>", letters
// without regard to case, in that order, by their folder values. Other text stays.
std::string ExpandPathMacros(const std::string& text);

// Special folder numbers understood by GetSpecialFolder.
enum : int {
  sfDesktop = 0,
  sfPrograms = 2,
  sfPersonal = 5,
  sfStartMenu = 11,
  sfMyMusic = 13,
  sfMyVideo = 14,
  sfDesktopDirectory = 16,
  sfFonts = 20,
  sfTemplates = 21,
  sfAppData = 26,
  sfLocalAppData = 28,
  sfInternetCache = 32,
  sfCommonAppData = 35,
  sfWindows = 36,
  sfSystem = 37,
  sfProgramFiles = 38,
  sfMyPictures = 39,
  sfProfile = 40,
};
// The folder's path with separator; empty for an unknown number or an unknown home folder.
std::string GetSpecialFolder(int folder);

// True when an entry of that name exists: a file, a folder or anything else (a dangling link
// too, so that nothing is ever written through one).
bool FileOrFolderExists(const std::string& name);

// The wanted name when it is free, otherwise base1.ext, base2.ext, ... in the same folder.
// Raises std::runtime_error("Error Too Many Files In Dir" + folder) when the counter reaches
// maxCounter without a free name.
std::string GetUniqueFileName(const std::string& wanted, int32_t maxCounter = 2147483647);

// The roots of every logical drive ("C:\", "E:\", ...), in the order the drive namespace
// gives them.
void GetDriveRoots(std::vector<std::string>& list);
