#include "count/walk/listing.h"

#include "count/selection.h"

namespace {

bool HoldsAngleBracket(std::u16string_view text) {
  return text.find_first_of(u"<>") != std::u16string_view::npos;
}

}  // namespace

size_t TagKeptEntries(std::u16string& dir, const NameBlock& names, bool recurse,
                      const StatusQuery& status_of, const OnWalkTest& on_walk,
                      std::vector<DirIdentity>& identities) {
  size_t kept = 0;
  // Each name goes after dir's path, in its own room, which also gives the
  // name's own units: nothing is made per name, nor is the path copied.
  const size_t dir_length = dir.size();
  const bool plain_dir = !HoldsAngleBracket(dir);
  dir += u'/';
  const size_t dir_part = dir.size();
  std::u16string& entry_path = dir;
  struct CutBack {
    std::u16string& path;
    size_t length;
    ~CutBack() { path.resize(length); }
  } const cut_back{dir, dir_length};
  for (const NameRef listed : names) {
    entry_path.resize(dir_part);
    listed.AppendTo(entry_path);
    const std::u16string_view name =
        std::u16string_view(entry_path).substr(dir_part);
    EntryTag tag = kLeftOut;
    if (plain_dir && listed.plain_file() && !HoldsAngleBracket(name)) {
      if (IsSelectedFile(name)) tag = kUnconfirmed;
    } else {
      const PathStatus status = status_of(entry_path);
      if (status.kind == PathKind::kFile) {
        if (IsSelectedFile(name)) tag = kCounted;
      } else if (recurse && IsEnteredDir(name) &&
                 (status.identity == DirIdentity{} ||
                  !on_walk(status.identity))) {
        identities.push_back(status.identity);
        tag = kEntered;
      }
    }
    NameBlock::SetTag(listed, tag);
    if (tag != kLeftOut) ++kept;
  }
  return kept;
}
