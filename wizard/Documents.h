// The Welcome and About documents in the loaded table's language.
#pragma once

#include <string>

// The rich text of the document ("welcome" or "about") in the language of the loaded table;
// empty for English or a language without its own, where the form's English one stands.
std::string TranslatedDocument(const std::string& name);
