/*
 * Looks up a control's text by key in up to three places, stopping at the first that gives a
 * non-empty one. The built-in tables are byte arrays compiled into the program, and each is parsed
 * only when a key first needs it. The parsed tables are kept in one static map filled without a
 * lock, so calls must not overlap.
 */
#include "controls/Texts.h"

#include <map>
#include <memory>

#include "embedded/snw_controls_lang_de.h"
#include "embedded/snw_controls_lang_en.h"
#include "embedded/snw_controls_lang_es.h"
#include "embedded/snw_controls_lang_fr.h"
#include "embedded/snw_controls_lang_it.h"
#include "embedded/snw_controls_lang_ja.h"
#include "embedded/snw_controls_lang_nl.h"
#include "embedded/snw_controls_lang_pl.h"
#include "embedded/snw_controls_lang_pt_BR.h"
#include "embedded/snw_controls_lang_ru.h"
#include "embedded/snw_controls_lang_zh_CN.h"
#include "platform/Stream.h"
#include "support/Language.h"

namespace {

// Points at a compiled-in array and owns nothing.
struct OwnBlob {
  const unsigned char* bytes;
  unsigned long size;
};

// The controls' own table of each language, found by the LangID of the loaded table.
const std::map<std::string, OwnBlob>& Blobs() {
  static const std::map<std::string, OwnBlob> blobs = {
      {"$0009", {snw_controls_lang_en, snw_controls_lang_en_size}},
      {"$0007", {snw_controls_lang_de, snw_controls_lang_de_size}},
      {"$000C", {snw_controls_lang_fr, snw_controls_lang_fr_size}},
      {"$000A", {snw_controls_lang_es, snw_controls_lang_es_size}},
      {"$0010", {snw_controls_lang_it, snw_controls_lang_it_size}},
      {"$0416", {snw_controls_lang_pt_BR, snw_controls_lang_pt_BR_size}},
      {"$0013", {snw_controls_lang_nl, snw_controls_lang_nl_size}},
      {"$0015", {snw_controls_lang_pl, snw_controls_lang_pl_size}},
      {"$0019", {snw_controls_lang_ru, snw_controls_lang_ru_size}},
      {"$0011", {snw_controls_lang_ja, snw_controls_lang_ja_size}},
      {"$0804", {snw_controls_lang_zh_CN, snw_controls_lang_zh_CN_size}},
  };
  return blobs;
}

// The parsed table of the LangID (English for one not built in); each lives as long as
// the process.
const LanguageTable& OwnTable(const std::string& langId) {
  static std::map<std::string, std::unique_ptr<LanguageTable>> tables;
  auto blob = Blobs().find(langId);
  if (blob == Blobs().end()) blob = Blobs().find("$0009");
  // Keyed by the blob found, not by langId: an unlisted "$0405" ends at "$0009" and shares the
  // English table instead of parsing it again.
  std::unique_ptr<LanguageTable>& table = tables[blob->first];
  if (!table) {
    auto t = std::make_unique<LanguageTable>();
    t->AutoNotify = false;
    platform::MemoryStream s(std::vector<uint8_t>(blob->second.bytes, blob->second.bytes + blob->second.size));
    t->LoadFromStream(s);
    // Stored only once loaded, so an exception from the load leaves the slot null and the next
    // call parses again.
    table = std::move(t);
  }
  return *table;
}

}  // namespace

QString ControlText(const std::string& key) {
  std::string text = Language.Translate(key);
  // LangID is asked at each call, so a change of language is followed without a reset.
  if (text.empty()) text = OwnTable(Language.Translate("LangID")).Translate(key);
  if (text.empty()) text = OwnTable("$0009").Translate(key);
  return QString::fromStdString(text);
}
