#include "support/Language.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <cstdlib>
#include <set>

#include "embedded/snw_lang_de.h"
#include "embedded/snw_lang_en.h"
#include "embedded/snw_lang_es.h"
#include "embedded/snw_lang_fr.h"
#include "embedded/snw_lang_it.h"
#include "embedded/snw_lang_ja.h"
#include "embedded/snw_lang_nl.h"
#include "embedded/snw_lang_pl.h"
#include "embedded/snw_lang_pt_BR.h"
#include "embedded/snw_lang_ru.h"
#include "embedded/snw_lang_zh_CN.h"

void Persistent::Assign(const Persistent& source) { throw EAssignError(source.ClassName(), ClassName()); }

// ---- words ----

namespace {

std::string Fold(const std::string& s) {
  std::string f = s;
  for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return f;
}

std::string ReadRest(platform::ByteStream& stream) {
  const int64_t n = stream.Size() - stream.Position();
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n), '\0');
  s.resize(static_cast<size_t>(stream.Read(s.data(), n)));
  return s;
}

}  // namespace

int WordList::Compare(const std::string& a, const std::string& b) {
  const std::string fa = Fold(a), fb = Fold(b);
  // The locale's collation orders the lines; strings it finds equal but that differ after
  // case folding are ordered by their bytes, so only case variants count as duplicates.
  int r = std::strcoll(fa.c_str(), fb.c_str());
  if (r == 0) r = fa.compare(fb);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool WordList::Add(const std::string& line) {
  auto it = std::lower_bound(lines_.begin(), lines_.end(), line,
                             [](const std::string& x, const std::string& y) { return Compare(x, y) < 0; });
  if (it != lines_.end() && Compare(*it, line) == 0) return false;
  lines_.insert(it, line);
  return true;
}

std::vector<std::string> WordList::SplitText(const std::string& text) {
  std::vector<std::string> lines;
  const size_t end = std::min(text.find('\0'), text.size());
  size_t i = 0;
  while (i < end) {
    size_t j = i;
    while (j < end && text[j] != '\r' && text[j] != '\n') ++j;
    std::string line = text.substr(i, j - i);
    for (size_t p = line.find("#13#10"); p != std::string::npos; p = line.find("#13#10", p + 2))
      line.replace(p, 6, "\r\n");
    lines.push_back(std::move(line));
    if (j < end && text[j] == '\r') {
      ++j;
      if (j < end && text[j] == '\n') ++j;
    } else if (j < end) {
      ++j;
    }
    i = j;
  }
  return lines;
}

void WordList::LoadFromStream(platform::ByteStream& stream) {
  for (const std::string& line : SplitText(ReadRest(stream))) Add(line);
}

// ---- header and binary items ----

void LanguageHeader::Assign(const Persistent& source) {
  const auto* src = dynamic_cast<const LanguageHeader*>(&source);
  if (!src) return Persistent::Assign(source);
  std::copy(std::begin(src->Values), std::end(src->Values), Values);
  std::copy(std::begin(src->Strings), std::end(src->Strings), Strings);
}

void LanguageBinItem::Assign(const Persistent& source) {
  const auto* src = dynamic_cast<const LanguageBinItem*>(&source);
  if (!src) return Persistent::Assign(source);
  if (src == this) return;
  Name = src->Name.substr(0, 255);
  Ident = src->Ident.substr(0, 255);
  Flag = src->Flag;
  Data.Clear();
  if (!src->Data.Bytes().empty()) Data.WriteBuffer(src->Data.Memory(), static_cast<int64_t>(src->Data.Bytes().size()));
}

LanguageBinItem& LanguageBinList::Add() {
  items_.push_back(std::make_unique<LanguageBinItem>());
  return *items_.back();
}

// ---- the table ----

void LanguageTable::Clear() {
  words_.Clear();
  bins_.Clear();
}

void LanguageTable::AddFromStream(platform::ByteStream& stream) {
  words_.LoadFromStream(stream);
  if (AutoNotify && this == &Language) NotifyLanguageChanged();
}

void LanguageTable::LoadFromStream(platform::ByteStream& stream) {
  Clear();
  AddFromStream(stream);
}

std::string LanguageTable::Translate(const std::string& key) const {
  for (const std::string& line : words_.Lines()) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (eq == key.size() && WordList::Compare(line.substr(0, eq), key) == 0) return line.substr(eq + 1);
  }
  return std::string();
}

void LanguageTable::Assign(const Persistent& source) {
  const auto* src = dynamic_cast<const LanguageTable*>(&source);
  if (!src) return Persistent::Assign(source);
  if (src != this) {
    header_.Assign(src->header_);
    words_.Assign(src->words_);
    bins_.Clear();
    for (int i = 0; i < src->bins_.Count(); ++i) bins_.Add().Assign(src->bins_[i]);
    AutoNotify = src->AutoNotify;
  }
  if (this == &Language) NotifyLanguageChanged();
}

LanguageTable& LanguageInstance() {
  static LanguageTable instance;
  return instance;
}

// ---- re-translation registry ----

namespace {

struct Registry {
  std::vector<LanguageInitObject*> inits;
  ~Registry() {
    for (LanguageInitObject* o : inits) delete o;
    inits.clear();
  }
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

const std::vector<LanguageInitObject*>& LanguageInits() { return TheRegistry().inits; }

LanguageInitObject* RegisterLanguageProc(void (*proc)()) {
  auto* o = new ProcedureObject(proc);
  TheRegistry().inits.push_back(o);
  if (proc) proc();
  return o;
}

LanguageInitObject* RegisterLanguageMethod(std::function<void()> method) {
  auto* o = new MethodObject(std::move(method));
  TheRegistry().inits.push_back(o);
  if (o->Method) o->Method();
  return o;
}

void UnregisterLanguageInit(LanguageInitObject* init) {
  auto& inits = TheRegistry().inits;
  auto it = std::find(inits.begin(), inits.end(), init);
  if (it == inits.end()) return;
  inits.erase(it);
  delete init;
}

void NotifyLanguageChanged() {
  const size_t count = TheRegistry().inits.size();
  for (size_t i = 0; i < count; ++i) {
    try {
      const auto& inits = TheRegistry().inits;
      if (i >= inits.size()) continue;
      LanguageInitObject* o = inits[i];
      if (auto* p = dynamic_cast<ProcedureObject*>(o)) {
        if (p->Proc) p->Proc();
      } else if (auto* m = dynamic_cast<MethodObject*>(o)) {
        // A copy, so that a method that unregisters itself does not free what is running.
        std::function<void()> call = m->Method;
        if (call) call();
      }
    } catch (const std::runtime_error&) {
      // A failing registration must not keep the others from their texts.
    }
  }
}

std::string BuiltInEnglishTable() {
  return std::string(reinterpret_cast<const char*>(snw_lang_en), static_cast<size_t>(snw_lang_en_size));
}

// ---- built-in languages ----

namespace {

struct EmbeddedTable {
  BuiltInLanguage language;
  const unsigned char* bytes;
  size_t size;
};

#define SNW_TABLE(code, name, symbol) \
  EmbeddedTable { {code, name}, symbol, static_cast<size_t>(symbol##_size) }

const std::vector<EmbeddedTable>& Tables() {
  static const std::vector<EmbeddedTable> tables = {
      SNW_TABLE("en", "English", snw_lang_en),        SNW_TABLE("de", "Deutsch", snw_lang_de),
      SNW_TABLE("fr", "Français", snw_lang_fr),       SNW_TABLE("es", "Español", snw_lang_es),
      SNW_TABLE("it", "Italiano", snw_lang_it),       SNW_TABLE("pt_BR", "Português (Brasil)", snw_lang_pt_BR),
      SNW_TABLE("nl", "Nederlands", snw_lang_nl),     SNW_TABLE("pl", "Polski", snw_lang_pl),
      SNW_TABLE("ru", "Русский", snw_lang_ru),        SNW_TABLE("ja", "日本語", snw_lang_ja),
      SNW_TABLE("zh_CN", "简体中文", snw_lang_zh_CN),
  };
  return tables;
}

#undef SNW_TABLE

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool Set(const char* v) { return v && *v; }

}  // namespace

const std::vector<BuiltInLanguage>& BuiltInLanguages() {
  static const std::vector<BuiltInLanguage> languages = [] {
    std::vector<BuiltInLanguage> l;
    for (const EmbeddedTable& t : Tables()) l.push_back(t.language);
    return l;
  }();
  return languages;
}

std::string BuiltInTable(const std::string& code) {
  for (const EmbeddedTable& t : Tables())
    if (code == t.language.Code) return std::string(reinterpret_cast<const char*>(t.bytes), t.size);
  return std::string();
}

std::string BuiltInLanguageOf(const std::string& locale) {
  // language[_territory][.charset][@modifier], the parts of a tag ("zh-Hans-CN") alike.
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  for (char& c : name)
    if (c == '-') c = '_';
  std::vector<std::string> parts;
  for (size_t i = 0;;) {
    const size_t j = name.find('_', i);
    parts.push_back(name.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  const std::string language = Fold(parts[0]);
  if (language == "pt") return "pt_BR";
  if (language == "zh") {
    // Only the simplified script is built in: Taiwan, Hong Kong and Macau write the other.
    std::string script, territory;
    for (size_t i = 1; i < parts.size(); ++i) (parts[i].size() == 4 ? script : territory) = Upper(parts[i]);
    if (script == "HANS") return "zh_CN";
    if (script == "HANT") return std::string();
    return territory.empty() || territory == "CN" || territory == "SG" ? "zh_CN" : std::string();
  }
  for (const EmbeddedTable& t : Tables())
    if (language == t.language.Code) return language;
  return std::string();
}

std::string LanguageOfEnvironment(const char* lcAll, const char* lcMessages, const char* lang,
                                  const char* languageList) {
  const char* locale = Set(lcAll) ? lcAll : Set(lcMessages) ? lcMessages : Set(lang) ? lang : nullptr;
  if (!locale) return "en";
  const std::string name = std::string(locale).substr(0, std::string(locale).find_first_of(".@"));
  if (name == "C" || name == "POSIX") return "en";
  if (Set(languageList)) {
    const std::string list = languageList;
    for (size_t i = 0; i <= list.size();) {
      const size_t j = std::min(list.find(':', i), list.size());
      if (const std::string code = BuiltInLanguageOf(list.substr(i, j - i)); j > i && !code.empty()) return code;
      i = j + 1;
    }
  }
  const std::string code = BuiltInLanguageOf(locale);
  return code.empty() ? "en" : code;
}

std::string DesktopLanguage() {
  return LanguageOfEnvironment(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"),
                               std::getenv("LANGUAGE"));
}

void LoadTranslation(const std::string& table) {
  const auto keyOf = [](const std::string& line) { return Fold(line.substr(0, line.find('='))); };
  std::string text = table;
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += "\r\n";
  std::set<std::string> translated;
  for (const std::string& line : WordList::SplitText(table)) translated.insert(keyOf(line));
  // Lines go back into a table text, so their line breaks take the escape again.
  for (std::string line : WordList::SplitText(BuiltInEnglishTable())) {
    if (translated.count(keyOf(line))) continue;
    for (size_t p = line.find("\r\n"); p != std::string::npos; p = line.find("\r\n", p + 6))
      line.replace(p, 2, "#13#10");
    text += line + "\r\n";
  }
  platform::MemoryStream stream(std::vector<uint8_t>(text.begin(), text.end()));
  Language.LoadFromStream(stream);
}

bool LoadBuiltInLanguage(const std::string& code) {
  if (code == "en") {
    LoadTranslation(std::string());
    return true;
  }
  const std::string table = BuiltInTable(code);
  if (table.empty()) return false;
  LoadTranslation(table);
  return true;
}

std::string LoadedLanguage() {
  const std::string id = Language.Translate("LangID");
  for (const EmbeddedTable& t : Tables()) {
    if (!std::strcmp(t.language.Code, "en")) continue;
    LanguageTable table;
    table.AutoNotify = false;
    platform::MemoryStream s(std::vector<uint8_t>(t.bytes, t.bytes + t.size));
    table.LoadFromStream(s);
    if (!id.empty() && table.Translate("LangID") == id) return t.language.Code;
  }
  return "en";
}
