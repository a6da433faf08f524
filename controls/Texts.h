// Texts of the controls. The process-wide language table is asked first, so a loaded
// translation wins; keys it lacks come from the controls' own table of the loaded language
// (found by its LangID), then from their English one. These stand in for the texts a
// desktop shell would give its menus and drive names.
#pragma once

#include <QString>

#include <string>

// The text of the key: Language first, then the controls' own table; empty when neither has it.
QString ControlText(const std::string& key);
