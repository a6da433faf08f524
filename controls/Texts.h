// Texts of the controls. The process-wide language table is asked first, so a loaded
// translation wins; keys it lacks come from the controls' own English table, which stands
// in for the texts a desktop shell would give its menus and drive names.
#pragma once

#include <QString>

#include <string>

// The text of the key: Language first, then the controls' own table; empty when neither has it.
QString ControlText(const std::string& key);
