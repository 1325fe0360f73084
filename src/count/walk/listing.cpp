#include "count/walk/listing.h"

#include "count/selection.h"

namespace {

bool HoldsAngleBracket(const std::u16string& text) {
  return text.find_first_of(u"<>") != std::u16string::npos;
}

}  // namespace

std::vector<KeptEntry> KeptEntriesOf(
    const std::u16string& dir, const std::vector<std::u16string>& names,
    const std::vector<char>& plain_files, bool recurse,
    PathStatus (*status_of)(const std::u16string& path),
    const OnWalkTest& on_walk) {
  std::vector<KeptEntry> kept;
  std::u16string entry_path = dir + u"/";
  const size_t dir_part = entry_path.size();
  const bool plain_dir = !HoldsAngleBracket(dir);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::u16string& name = names[i];
    if (plain_dir && i < plain_files.size() && plain_files[i] &&
        !HoldsAngleBracket(name)) {
      if (IsSelectedFile(name)) kept.push_back({i, false, {}, true});
      continue;
    }
    entry_path.resize(dir_part);
    entry_path += name;
    const PathStatus status = status_of(entry_path);
    if (status.kind == PathKind::kFile) {
      if (IsSelectedFile(name)) kept.push_back({i, false, {}, false});
    } else if (recurse && IsEnteredDir(name)) {
      if (status.identity != DirIdentity{} && on_walk(status.identity)) {
        continue;
      }
      kept.push_back({i, true, status.identity, false});
    }
  }
  return kept;
}
