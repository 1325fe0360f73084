#include "platform/path.h"

std::u16string NormalisePath(std::u16string_view path) {
  std::u16string normal(path);
  for (char16_t& unit : normal) {
    if (unit == u'\\') unit = u'/';
  }
  return normal;
}

std::u16string ExtensionOf(std::u16string_view name) {
  const std::u16string normal = NormalisePath(name);
  const size_t dot = normal.rfind(u'.');
  if (dot == std::u16string::npos) return u"";
  if (normal.find(u'/', dot) != std::u16string::npos) return u"";
  return normal.substr(dot + 1);
}
