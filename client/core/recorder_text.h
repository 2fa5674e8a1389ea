#pragma once
// Names and texts a recorder sends are bytes of its code page: turned into
// UTF-8 for display as plain text. The code page is the setting
// network\CodePage (an iconv name, default "CP1252").

#include <string>
#include <string_view>

namespace fl {

std::string RecorderCodePage();
std::string DecodeRecorderText(std::string_view bytes);

}  // namespace fl
