// Handing files, folders and addresses to the desktop, and the user's default programs.
// Programs are always started with an argument vector, never through a shell.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/Paths.h"

enum ShellOperation { soOpen, soPrint, soExplore };

// The program that OpenWebAddress and SendMailTo start when their caller names none; empty
// unless set, so addresses normally go to the desktop's opener.
extern std::string DefaultBrowser;
extern std::string DefaultMailProgram;

// One group of a read-only key file ("[Group]" then "Key=Value" lines, as desktop entries
// and mimeapps.list are written): the settings source that ReadRegistryString reads.
class SettingsKey {
 public:
  // The group of the file, or nothing when the file cannot be read or has no such group.
  static std::optional<SettingsKey> Open(const std::string& file, const std::string& group);
  static std::optional<SettingsKey> FromText(const std::string& text, const std::string& group);
  const std::map<std::string, std::string>& Values() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

// The value (with the key-file escapes \s \n \t \r \\ applied), or def when it is missing.
std::string ReadRegistryString(const SettingsKey& key, const std::string& name, const std::string& def);

// Splits a parameter text into arguments: blanks separate them, double quotes group blanks
// into one (inside quotes a backslash escapes a quote or a backslash). Nothing is expanded.
std::vector<std::string> SplitParameters(const std::string& params);
// The inverse of SplitParameters.
std::string JoinParameters(const std::vector<std::string>& args);

// soOpen of a program file starts it with the parameters; soOpen of anything else and
// soExplore hand the file, folder or address to the desktop's opener as one argument;
// soPrint is not offered by the desktop and gives false. Quotes that QuoteIfSpaces added are
// removed first. True when the request was accepted.
bool ShellExecuteFile(ShellOperation op, const std::string& file, const std::string& params = std::string(),
                      const std::string& workFolder = std::string());
bool ShellExecuteFile(ShellOperation op, const std::string& file, const std::vector<std::string>& args,
                      const std::string& workFolder = std::string());

// The program registered by the desktop for the scheme ("http", "mailto"): the handler of
// x-scheme-handler/<protocol> in the mimeapps.list files, and the Exec line of its desktop
// entry, split into the program and its parameters (field codes such as %u dropped).
bool GetProtocolOpenCommand(const std::string& protocol, std::string& program, std::string& params);
// The same from the text of an Exec line.
bool ParseOpenCommand(const std::string& command, std::string& program, std::string& params);

// Opens a web address with the program given, DefaultBrowser, the desktop's opener or the
// registered http handler, in that order of choice; tells the user through MessageBoxProc
// when nothing could be started and showError is set.
bool OpenWebAddress(const std::string& address, const std::string& program = std::string(), bool showError = true);
// The same for a mail address, with "mailto:" put in front when the address lacks it.
bool SendMailTo(const std::string& address, const std::string& program = std::string(), bool showError = true);
