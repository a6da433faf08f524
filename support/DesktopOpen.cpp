#include "support/DesktopOpen.h"

#include <fstream>
#include <sstream>

#include "platform/Folders.h"
#include "platform/Launch.h"
#include "platform/Text.h"
#include "support/MessageBox.h"
#include "support/Language.h"

std::string DefaultBrowser;
std::string DefaultMailProgram;

namespace {

// How long the opener may take to accept a request; one still running then has accepted it
// (some openers stay until the program they started ends).
constexpr int kOpenerWaitMs = 2000;

std::string UnescapeValue(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (v[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:
        out += '\\';
        out += v[i];
        break;
    }
  }
  return out;
}

// An argument that begins with "-" would be read as an option; as "./-..." it is the same
// relative name and no option.
std::string NotAnOption(const std::string& arg) { return !arg.empty() && arg[0] == '-' ? "./" + arg : arg; }

bool RunOpener(const std::string& target, const std::string& workFolder) {
  if (target.empty()) return false;
  const auto outcome =
      platform::LaunchProgram(platform::DesktopOpenerName(), {NotAnOption(target)}, workFolder, kOpenerWaitMs);
  return outcome == platform::LaunchOutcome::Succeeded || outcome == platform::LaunchOutcome::Running;
}

// The program file that soOpen of this name starts, or empty when the name is a document,
// folder or address.
std::string ProgramOf(const std::string& name) {
  if (name.find('/') != std::string::npos) return platform::IsRegularFile(name) ? platform::FindProgram(name) : "";
  if (name.find(':') != std::string::npos) return std::string();  // an address such as mailto:
  return platform::FindProgram(name);
}

// The folders of desktop entries, the user's first.
std::vector<std::string> ApplicationDirs() {
  std::vector<std::string> dirs;
  if (const std::string home = platform::DataHome(); !home.empty()) dirs.push_back(home + "/applications");
  for (const auto& d : platform::DataDirs()) dirs.push_back(d + "/applications");
  return dirs;
}

std::vector<std::string> DesktopIdsFor(const std::string& mime) {
  std::vector<std::string> lists;
  if (!platform::ConfigHome().empty()) lists.push_back(platform::ConfigHome() + "/mimeapps.list");
  for (const auto& d : platform::ConfigDirs()) lists.push_back(d + "/mimeapps.list");
  const std::vector<std::string> appDirs = ApplicationDirs();
  for (const auto& d : appDirs) lists.push_back(d + "/mimeapps.list");

  std::vector<std::pair<std::string, std::string>> sources;  // file, group, in order of preference
  for (const auto& f : lists) sources.emplace_back(f, "Default Applications");
  for (const auto& f : lists) sources.emplace_back(f, "Added Associations");
  for (const auto& d : appDirs) sources.emplace_back(d + "/defaults.list", "Default Applications");
  for (const auto& d : appDirs) sources.emplace_back(d + "/mimeinfo.cache", "MIME Cache");

  std::vector<std::string> ids;
  for (const auto& [file, group] : sources) {
    auto key = SettingsKey::Open(file, group);
    if (!key) continue;
    std::stringstream ss(ReadRegistryString(*key, mime, ""));
    std::string id;
    while (std::getline(ss, id, ';')) {
      id = platform::Trim(id);
      if (!id.empty()) ids.push_back(id);
    }
  }
  return ids;
}

std::optional<SettingsKey> OpenDesktopEntry(const std::string& id) {
  const std::vector<std::string> appDirs = ApplicationDirs();
  for (const auto& d : appDirs) {
    std::vector<std::string> paths{d + "/" + id};
    // "vendor-app.desktop" may also live as vendor/app.desktop.
    if (size_t dash = id.find('-'); dash != std::string::npos) {
      std::string sub = id;
      sub[dash] = '/';
      paths.push_back(d + "/" + sub);
    }
    for (const auto& p : paths)
      if (auto key = SettingsKey::Open(p, "Desktop Entry")) return key;
  }
  return std::nullopt;
}

}  // namespace

// ---- settings source ----

std::optional<SettingsKey> SettingsKey::FromText(const std::string& text, const std::string& group) {
  SettingsKey key;
  bool found = false, inGroup = false;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) {
    const std::string t = platform::Trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t[0] == '[') {
      inGroup = t.back() == ']' && t.substr(1, t.size() - 2) == group;
      found = found || inGroup;
      continue;
    }
    if (!inGroup) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = platform::Trim(t.substr(0, eq));
    key.values_.emplace(name, UnescapeValue(platform::Trim(t.substr(eq + 1))));  // the first one counts
  }
  if (!found) return std::nullopt;
  return key;
}

std::optional<SettingsKey> SettingsKey::Open(const std::string& file, const std::string& group) {
  if (!platform::IsRegularFile(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return FromText(text.str(), group);
}

std::string ReadRegistryString(const SettingsKey& key, const std::string& name, const std::string& def) {
  auto it = key.Values().find(name);
  return it == key.Values().end() ? def : it->second;
}

// ---- parameters ----

std::vector<std::string> SplitParameters(const std::string& params) {
  std::vector<std::string> args;
  std::string cur;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < params.size(); ++i) {
    const char c = params[i];
    if (quoted) {
      if (c == '\\' && i + 1 < params.size() &&
          (params[i + 1] == '"' || params[i + 1] == '\\' || params[i + 1] == '`' || params[i + 1] == '$')) {
        cur += params[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        cur += c;
      }
    } else if (c == '"') {
      quoted = inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) args.push_back(cur);
      cur.clear();
      inWord = false;
    } else {
      cur += c;
      inWord = true;
    }
  }
  if (inWord) args.push_back(cur);
  return args;
}

std::string JoinParameters(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) out += ' ';
    if (!a.empty() && a.find_first_of(" \t\r\n\"\\") == std::string::npos) {
      out += a;
      continue;
    }
    out += '"';
    for (char c : a) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

// ---- launching ----

bool ShellExecuteFile(ShellOperation op, const std::string& file, const std::vector<std::string>& args,
                      const std::string& workFolder) {
  const std::string target = UnquotePath(QuoteIfSpaces(file));
  if (target.empty()) return false;
  switch (op) {
    case soOpen:
      if (const std::string program = ProgramOf(target); !program.empty())
        return platform::LaunchProgram(program, args, workFolder) != platform::LaunchOutcome::NotStarted;
      return RunOpener(target, workFolder);
    case soExplore: return RunOpener(target, workFolder);
    case soPrint: return false;
  }
  return false;
}

bool ShellExecuteFile(ShellOperation op, const std::string& file, const std::string& params,
                      const std::string& workFolder) {
  return ShellExecuteFile(op, file, SplitParameters(params), workFolder);
}

bool ParseOpenCommand(const std::string& command, std::string& program, std::string& params) {
  program.clear();
  params.clear();
  std::vector<std::string> words = SplitParameters(command);
  if (words.empty()) return false;
  std::vector<std::string> rest;
  for (size_t i = 1; i < words.size(); ++i) {
    std::string& w = words[i];
    if (w.size() >= 2 && w[0] == '%' && w[1] != '%') continue;  // a field code such as %u
    for (size_t p = w.find("%%"); p != std::string::npos; p = w.find("%%", p + 1)) w.erase(p, 1);
    rest.push_back(w);
  }
  if (words[0].empty() || words[0][0] == '%') return false;
  program = words[0];
  params = JoinParameters(rest);
  return true;
}

bool GetProtocolOpenCommand(const std::string& protocol, std::string& program, std::string& params) {
  program.clear();
  params.clear();
  if (protocol.empty()) return false;
  for (const std::string& id : DesktopIdsFor("x-scheme-handler/" + protocol)) {
    auto entry = OpenDesktopEntry(id);
    if (!entry || ReadRegistryString(*entry, "Hidden", "") == "true") continue;
    const std::string command = ReadRegistryString(*entry, "Exec", "");
    if (command.empty()) continue;
    if (ParseOpenCommand(command, program, params)) return true;
  }
  return false;
}

namespace {

bool StartProgram(const std::string& program, const std::vector<std::string>& args) {
  return platform::LaunchProgram(UnquotePath(QuoteIfSpaces(program)), args) != platform::LaunchOutcome::NotStarted;
}

bool OpenAddress(const std::string& address, const std::string& program, const std::string& fallbackDefault,
                 const char* protocol) {
  const std::string prog = program.empty() ? fallbackDefault : program;
  if (!prog.empty()) return StartProgram(prog, {NotAnOption(address)});
  // The address goes to the opener and only there: it never runs as a program of its own.
  if (RunOpener(UnquotePath(QuoteIfSpaces(address)), std::string())) return true;
  std::string handler, params;
  if (!GetProtocolOpenCommand(protocol, handler, params)) return false;
  std::vector<std::string> args = SplitParameters(params);
  args.push_back(NotAnOption(address));
  return StartProgram(handler, args);
}

}  // namespace

bool OpenWebAddress(const std::string& address, const std::string& program, bool showError) {
  const bool ok = OpenAddress(address, program, DefaultBrowser, "http");
  if (!ok && showError)
    MessageBoxProc(Format(Language.Translate("MsgErrorNoDefaultBrowser"), {address}), Language.Translate("CapError"),
                   IconExclamation, 0, BtnOK);
  return ok;
}

bool SendMailTo(const std::string& address, const std::string& program, bool showError) {
  const std::string mail = address.find("mailto:") == std::string::npos ? "mailto:" + address : address;
  const bool ok = OpenAddress(mail, program, DefaultMailProgram, "mailto");
  if (!ok && showError)
    MessageBoxProc(Format(Language.Translate("MsgErrorNoDefaultMail"), {mail}), Language.Translate("CapError"),
                   IconExclamation, 0, BtnOK);
  return ok;
}
