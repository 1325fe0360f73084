#include "count/selection.h"

#include <algorithm>
#include <string_view>

std::u16string ExtensionOf(std::u16string_view name) {
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return u"";
  return std::u16string(name.substr(dot + 1));
}

bool IsSelectedFile(std::u16string_view name) {
  if (name == kUncountedName) return false;
  const std::u16string extension = ExtensionOf(name);
  return std::find(std::begin(kCountedExtensions), std::end(kCountedExtensions),
                   extension) != std::end(kCountedExtensions);
}

bool IsEnteredDir(std::u16string_view name) {
  if (!name.empty() && name[0] == u'.') return false;
  return std::find(std::begin(kSkippedDirs), std::end(kSkippedDirs), name) ==
         std::end(kSkippedDirs);
}
