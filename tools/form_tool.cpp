// Fills a form description template: every binary value written as {@file} gets the bytes
// of that file, put through the component's own writer where it has one (a stored stream
// deflates CData, a picture gets its class prefix), so that the form carries its blobs in
// the format the program reads at start-up. Checks the result by converting it to the
// binary form, and writes a depfile of the files it read.
//
//   form_tool TEMPLATE OUTPUT DEPFILE [-I DIR]...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Stream.h"
#include "support/StoredStream.h"
#include "support/Strings.h"
#include "support/gui/forms/Form.h"

namespace fs = std::filesystem;

namespace {

bool ReadAll(const fs::path& p, std::string* out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string FirstWord(const std::string& s) {
  std::string t = TrimBlanks(s);
  size_t e = 0;
  while (e < t.size() && (std::isalnum(static_cast<unsigned char>(t[e])) || t[e] == '_')) ++e;
  std::string w = t.substr(0, e);
  for (auto& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return w;
}

// The class of an "object Name: TClass" line.
std::string ObjectClass(const std::string& line) {
  std::string t = TrimBlanks(line);
  size_t colon = t.find(':');
  std::string rest = colon == std::string::npos ? t.substr(t.find(' ') + 1) : t.substr(colon + 1);
  rest = TrimBlanks(rest);
  size_t e = 0;
  while (e < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[e])) || rest[e] == '_')) ++e;
  return rest.substr(0, e);
}

std::string DepEscape(const std::string& p) {
  std::string out;
  for (char c : p) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

std::string HexBlock(const std::vector<uint8_t>& bytes, const std::string& indent) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "{";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 32 == 0) out += "\n" + indent;
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  out += "}";
  return out;
}

std::string PictureClass(const fs::path& file) {
  std::string ext = file.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".png") return "TPngImage";
  if (ext == ".jpg" || ext == ".jpeg") return "TJPEGImage";
  return "TBitmap";
}

// The bytes a {@file} reference stands for in property `name` of an object of class `cls`:
// a stored stream's Data/CData block, a picture's class name and length before its bytes,
// else the file as it is.
std::vector<uint8_t> PropertyBytes(const std::string& cls, const std::string& name, const fs::path& file,
                                   const std::string& content) {
  std::vector<uint8_t> bytes;
  if (cls == "TKelStoredStream" && (name == "CData" || name == "Data")) {
    StoredStream s;
    s.Compressed = name == "CData";
    WriteStringToStream(s.BinStream(), content);
    platform::MemoryStream stored;
    if (s.Compressed) s.WriteCData(stored);
    else s.WriteData(stored);
    return stored.Bytes();
  }
  if (name == "Picture.Data") {
    std::string c = PictureClass(file);
    bytes.push_back(static_cast<uint8_t>(c.size()));
    bytes.insert(bytes.end(), c.begin(), c.end());
    uint32_t n = static_cast<uint32_t>(content.size());
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  bytes.insert(bytes.end(), content.begin(), content.end());
  return bytes;
}

// The form text and its make-style dependency file (the template and every embedded file).
bool WriteOutputs(const fs::path& output, const fs::path& depfile, const std::string& out,
                  const std::vector<std::string>& deps) {
  std::error_code ec;
  fs::create_directories(output.parent_path(), ec);
  {
    std::ofstream o(output, std::ios::binary);
    o << out;
    if (!o) return false;
  }
  std::ofstream d(depfile);
  d << DepEscape(output.string()) << ":";
  for (const auto& p : deps) d << " \\\n  " << DepEscape(p);
  d << "\n";
  return static_cast<bool>(d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: form_tool TEMPLATE OUTPUT DEPFILE [-I DIR]...\n");
    return 2;
  }
  const fs::path templ = fs::absolute(argv[1]);
  const fs::path output = fs::absolute(argv[2]);
  const fs::path depfile = fs::absolute(argv[3]);
  std::vector<fs::path> search{templ.parent_path()};
  for (int i = 4; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-I" && i + 1 < argc) search.push_back(fs::absolute(argv[++i]));
    else if (a.rfind("-I", 0) == 0 && a.size() > 2) search.push_back(fs::absolute(a.substr(2)));
  }

  std::string text;
  if (!ReadAll(templ, &text)) {
    std::fprintf(stderr, "form_tool: cannot read %s\n", templ.c_str());
    return 1;
  }
  std::vector<std::string> deps{templ.string()};
  std::vector<std::string> classes;  // the enclosing objects ("" for collection items)
  std::istringstream lines(text);
  std::string line, out;
  int lineNo = 0;
  while (std::getline(lines, line)) {
    ++lineNo;
    std::string word = FirstWord(line);
    if (word == "object" || word == "inherited" || word == "inline") {
      classes.push_back(ObjectClass(line));
    } else if (word == "item") {
      classes.push_back("");
    } else if (word == "end") {
      if (!classes.empty()) classes.pop_back();
    }
    size_t at = line.find("{@");
    size_t eq = line.find('=');
    if (at != std::string::npos && eq != std::string::npos && eq < at) {
      size_t close = line.find('}', at);
      if (close == std::string::npos) {
        std::fprintf(stderr, "%s:%d: '}' expected after the file name\n", templ.c_str(), lineNo);
        return 1;
      }
      std::string name = TrimBlanks(line.substr(0, eq));
      std::string ref = TrimBlanks(line.substr(at + 2, close - at - 2));
      fs::path file;
      for (const auto& dir : search) {
        fs::path cand = fs::path(ref).is_absolute() ? fs::path(ref) : dir / ref;
        if (fs::exists(cand)) {
          file = cand;
          break;
        }
      }
      std::string content;
      if (file.empty() || !ReadAll(file, &content)) {
        std::fprintf(stderr, "%s:%d: cannot find %s\n", templ.c_str(), lineNo, ref.c_str());
        return 1;
      }
      deps.push_back(fs::absolute(file).string());
      const std::string cls = classes.empty() ? "" : classes.back();
      const std::vector<uint8_t> bytes = PropertyBytes(cls, name, file, content);
      size_t indentEnd = line.find_first_not_of(" \t");
      std::string indent = line.substr(0, indentEnd == std::string::npos ? 0 : indentEnd) + "  ";
      line = line.substr(0, at) + HexBlock(bytes, indent) + line.substr(close + 1);
    }
    out += line;
    out += '\n';
  }

  try {
    platform::MemoryStream check;
    ObjectTextToBinary(out, check);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", templ.c_str(), e.what());
    return 1;
  }

  return WriteOutputs(output, depfile, out, deps) ? 0 : 1;
}
