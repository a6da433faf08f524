/*
 * Picks one of the rich texts compiled into the program by language code and document name, and
 * hands it out as a string. The table of pointers and sizes is built on the first call and only
 * read after that, so a change of language takes effect at the next call.
 */
#include "wizard/Documents.h"

#include <map>
#include <utility>

#include "embedded/snw_about_de.h"
#include "embedded/snw_about_es.h"
#include "embedded/snw_about_fr.h"
#include "embedded/snw_about_it.h"
#include "embedded/snw_about_ja.h"
#include "embedded/snw_about_nl.h"
#include "embedded/snw_about_pl.h"
#include "embedded/snw_about_pt_BR.h"
#include "embedded/snw_about_ru.h"
#include "embedded/snw_about_zh_CN.h"
#include "embedded/snw_welcome_de.h"
#include "embedded/snw_welcome_es.h"
#include "embedded/snw_welcome_fr.h"
#include "embedded/snw_welcome_it.h"
#include "embedded/snw_welcome_ja.h"
#include "embedded/snw_welcome_nl.h"
#include "embedded/snw_welcome_pl.h"
#include "embedded/snw_welcome_pt_BR.h"
#include "embedded/snw_welcome_ru.h"
#include "embedded/snw_welcome_zh_CN.h"
#include "support/Language.h"

namespace {

// A view of an embedded array: it owns nothing and frees nothing.
struct Blob {
  const unsigned char* bytes;
  unsigned long size;
};

}  // namespace

std::string TranslatedDocument(const std::string& name) {
  // Language code -> (welcome, about).
  static const std::map<std::string, std::pair<Blob, Blob>> documents = {
      {"de", {{snw_welcome_de, snw_welcome_de_size}, {snw_about_de, snw_about_de_size}}},
      {"fr", {{snw_welcome_fr, snw_welcome_fr_size}, {snw_about_fr, snw_about_fr_size}}},
      {"es", {{snw_welcome_es, snw_welcome_es_size}, {snw_about_es, snw_about_es_size}}},
      {"it", {{snw_welcome_it, snw_welcome_it_size}, {snw_about_it, snw_about_it_size}}},
      {"pt_BR", {{snw_welcome_pt_BR, snw_welcome_pt_BR_size}, {snw_about_pt_BR, snw_about_pt_BR_size}}},
      {"nl", {{snw_welcome_nl, snw_welcome_nl_size}, {snw_about_nl, snw_about_nl_size}}},
      {"pl", {{snw_welcome_pl, snw_welcome_pl_size}, {snw_about_pl, snw_about_pl_size}}},
      {"ru", {{snw_welcome_ru, snw_welcome_ru_size}, {snw_about_ru, snw_about_ru_size}}},
      {"ja", {{snw_welcome_ja, snw_welcome_ja_size}, {snw_about_ja, snw_about_ja_size}}},
      {"zh_CN", {{snw_welcome_zh_CN, snw_welcome_zh_CN_size}, {snw_about_zh_CN, snw_about_zh_CN_size}}},
  };
  // The code must match a key exactly, region included: "pt_BR" finds its entry, a bare "pt" would
  // not.
  const auto it = documents.find(LoadedLanguage());
  if (it == documents.end()) return std::string();
  // Every name other than "about" gets the welcome text, so a misspelt name does not come back
  // empty.
  const Blob& b = name == "about" ? it->second.second : it->second.first;
  // The length comes from the stored size, not from a terminating zero; the caller gets its own
  // copy.
  return std::string(reinterpret_cast<const char*>(b.bytes), b.size);
}
