#include "support/Language.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "embedded/snw_lang_en.h"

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
