// Language tables: every user-visible text is a key looked up in the process-wide table
// `Language`; windows register a re-translation procedure that runs at once and again
// after every load of the table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Stream.h"

// Raised by Assign when the source is of a class the target cannot copy.
class EAssignError : public std::runtime_error {
 public:
  EAssignError(const std::string& sourceClass, const std::string& targetClass)
      : std::runtime_error("Cannot assign a " + sourceClass + " to a " + targetClass) {}
};

// Base of the copyable library objects: Assign copies another object of a known class.
class Persistent {
 public:
  virtual ~Persistent() = default;
  virtual void Assign(const Persistent& source);
  virtual std::string ClassName() const { return "TKelPersistent"; }
};

// The key table: one entry per line of the language text, kept sorted, compared without
// regard to case with the locale's rules; a line equal (without regard to case) to one
// already present is dropped.
class WordList {
 public:
  WordList() = default;
  // Adds one line at its sorted place; false when an equal line is already there.
  bool Add(const std::string& line);
  // Adds the lines of the text from the stream's position to its end, "#13#10" turned into
  // CR LF, without clearing and without notifying.
  void LoadFromStream(platform::ByteStream& stream);
  void Clear() { lines_.clear(); }
  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& operator[](int index) const { return lines_[static_cast<size_t>(index)]; }
  const std::vector<std::string>& Lines() const { return lines_; }
  void Assign(const WordList& source) { lines_ = source.lines_; }

  // The order of the list: <0, 0 or >0 like strcmp, letters compared without case.
  static int Compare(const std::string& a, const std::string& b);
  // Splits a language text into lines (CR LF, lone CR or LF; NUL ends the text) with the
  // "#13#10" escape applied.
  static std::vector<std::string> SplitText(const std::string& text);

 private:
  std::vector<std::string> lines_;
};

// Three integers and seven strings that nothing in the system fills or reads.
class LanguageHeader : public Persistent {
 public:
  int32_t Values[3] = {0, 0, 0};
  std::string Strings[7];
  void Assign(const Persistent& source) override;
  std::string ClassName() const override { return "TKelXLanguageHeader"; }
};

// A named binary item of a table (two short strings, a flag and the bytes).
class LanguageBinItem : public Persistent {
 public:
  std::string Name;   // at most 255 characters
  std::string Ident;  // at most 255 characters
  uint8_t Flag = 0;
  platform::MemoryStream Data;
  void Assign(const Persistent& source) override;
  std::string ClassName() const override { return "TKelXBinItem"; }
};

// An owning list of binary items.
class LanguageBinList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  LanguageBinItem& operator[](int index) { return *items_[static_cast<size_t>(index)]; }
  const LanguageBinItem& operator[](int index) const { return *items_[static_cast<size_t>(index)]; }
  LanguageBinItem& Add();
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<LanguageBinItem>> items_;
};

class LanguageTable : public Persistent {
 public:
  LanguageTable() = default;

  WordList& Words() { return words_; }
  const WordList& Words() const { return words_; }
  LanguageBinList& BinList() { return bins_; }
  const LanguageBinList& BinList() const { return bins_; }
  LanguageHeader& Header() { return header_; }
  const LanguageHeader& Header() const { return header_; }
  // Whether AddFromStream runs the re-translation registry (only for `Language`).
  bool AutoNotify = true;

  // Empties the words and the binary items; header and AutoNotify stay.
  void Clear();
  // Adds the language text from the stream's position to its end, then notifies when this
  // is `Language` and AutoNotify is set.
  void AddFromStream(platform::ByteStream& stream);
  // Clear, then AddFromStream.
  void LoadFromStream(platform::ByteStream& stream);
  // The key's text; the empty string when the key is missing (never the key itself).
  std::string Translate(const std::string& key) const;
  // Copies another LanguageTable (header, words, binary items, AutoNotify); notifies when
  // this is `Language`. Any other source raises EAssignError.
  void Assign(const Persistent& source) override;
  std::string ClassName() const override { return "TKelXLanguage"; }

 private:
  WordList words_;
  LanguageBinList bins_;
  LanguageHeader header_;
};

// The process-wide table. Inline so that it is initialised before any start-up code of a
// unit that includes this header (for example the registration of the button captions).
LanguageTable& LanguageInstance();
inline LanguageTable& Language = LanguageInstance();

// Re-translation registry. The registration object is the handle the registrant keeps and
// passes to UnregisterLanguageInit; the registry refers to it but does not own it.
class LanguageInitObject {
 public:
  virtual ~LanguageInitObject() = default;
};

class ProcedureObject : public LanguageInitObject {
 public:
  explicit ProcedureObject(void (*proc)()) : Proc(proc) {}
  void (*Proc)();
};

class MethodObject : public LanguageInitObject {
 public:
  explicit MethodObject(std::function<void()> method) : Method(std::move(method)) {}
  std::function<void()> Method;
};

// Appends the procedure, runs it once and returns its registration.
LanguageInitObject* RegisterLanguageProc(void (*proc)());
// Appends the method (bound to its object), runs it once and returns its registration.
LanguageInitObject* RegisterLanguageMethod(std::function<void()> method);
template <class T>
LanguageInitObject* RegisterLanguageMethod(T* object, void (T::*method)()) {
  return RegisterLanguageMethod(std::function<void()>([object, method] { (object->*method)(); }));
}
// Removes the registration and frees it; a handle that is not registered is ignored.
void UnregisterLanguageInit(LanguageInitObject* init);
// Runs every registration in order; an exception in one is dropped and the rest still run.
void NotifyLanguageChanged();
// The registrations, in order.
const std::vector<LanguageInitObject*>& LanguageInits();

// The built-in English table (the bytes of its text).
std::string BuiltInEnglishTable();

// The languages built into every program, English first: the code of each ("de", "pt_BR",
// "zh_CN") and its name in itself.
struct BuiltInLanguage {
  const char* Code;
  const char* Name;
};
const std::vector<BuiltInLanguage>& BuiltInLanguages();
// The bytes of the built-in table of the code; empty for a code not built in.
std::string BuiltInTable(const std::string& code);
// The built-in language a locale name or language code stands for: "de_DE.UTF-8" and "de"
// give "de", any Portuguese "pt_BR", Chinese of China or Singapore (or in its simplified
// script) "zh_CN"; "-" is taken for "_" and letters without case. Empty when none fits
// ("C", "POSIX", "zh_TW", a language not built in).
std::string BuiltInLanguageOf(const std::string& locale);
// The language of the desktop's locale, as the C library finds it: the first set of
// LC_ALL, LC_MESSAGES and LANG, where a locale other than C may name a list of preferences
// in LANGUAGE ("de:en"); "en" when nothing built in fits.
std::string LanguageOfEnvironment(const char* lcAll, const char* lcMessages, const char* lang,
                                  const char* languageList);
std::string DesktopLanguage();
// Loads the translated table into `Language` over English: every key the translation lacks
// keeps its English text (keys are added to English before their translations are).
void LoadTranslation(const std::string& table);
// The code of the built-in language whose LangID the loaded table carries; "en" for none.
std::string LoadedLanguage();
// LoadTranslation of the built-in table of the code ("en": English alone); false, with the
// table untouched, for a code not built in.
bool LoadBuiltInLanguage(const std::string& code);
