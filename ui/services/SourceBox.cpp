#include "ui/services/SourceBox.h"

#include "search/PathRules.h"

namespace zorvex {

std::u16string SourceBoxRefusal(std::u16string_view folder) {
  if (folder.find(u';') != std::u16string_view::npos) return u"holds \";\", which separates the folders of Source";
  if (!folder.empty() && (folder.front() <= u' ' || folder.back() <= u' '))
    return u"begins or ends with a blank or control character, which Source leaves out";
  if (!folder.empty() && (folder.front() == u'<' || folder.front() == u'>'))
    return u"begins with \"<\" or \">\", which Source reads as the choice of subfolders";
  // The list's own rules have the last word; the reasons above name the usual ones.
  const TStringList items = SplitList(folder, lkLocations);
  if (items.size() != 1 || items.front() != folder || TakeSubfolderPrefix(folder, false).Text != folder)
    return u"would be read by Source as another folder";
  return {};
}

}  // namespace zorvex
