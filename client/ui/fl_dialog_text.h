#pragma once
// The language file's text of a dialog control, with the template text as
// the default (GetDialogText), as a QString for the widgets.

#include "client/core/language_table.h"

#include <QString>

namespace fl {

inline QString DlgText(const char* section, const char* key, const char* templateText) {
    return QString::fromStdString(GetDialogText(section, key, templateText));
}

}  // namespace fl
