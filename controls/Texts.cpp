#include "controls/Texts.h"

#include "embedded/snw_controls_lang_en.h"
#include "platform/Stream.h"
#include "support/Language.h"

namespace {

const LanguageTable& OwnTable() {
  static const LanguageTable* table = [] {
    auto* t = new LanguageTable;  // lives as long as the process
    t->AutoNotify = false;
    platform::MemoryStream s(
        std::vector<uint8_t>(snw_controls_lang_en, snw_controls_lang_en + snw_controls_lang_en_size));
    t->LoadFromStream(s);
    return t;
  }();
  return *table;
}

}  // namespace

QString ControlText(const std::string& key) {
  std::string text = Language.Translate(key);
  if (text.empty()) text = OwnTable().Translate(key);
  return QString::fromStdString(text);
}
