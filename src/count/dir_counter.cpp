#include "count/dir_counter.h"

#include "count/walk/cursor.h"
#include "count/wrap.h"

int32_t CountWalkRoot(Walk& walk, size_t index, const FileLineSink& on_file) {
  std::unique_ptr<WalkDir>& root = RootOf(walk, index);
  // The wrapped sum is the same in any grouping, so the files of every
  // directory below add straight into the root's total.
  int32_t total = 0;
  std::u16string name;  // each shown name's text in turn, in one room
  VisitInOrder(walk, *root, [&](const WalkDir& dir, const WalkEntry& entry) {
    // Run again when on_file runs out of memory: the count is added only
    // once it has gone through.
    if (dir.show && on_file) {
      name.clear();
      entry.name.AppendTo(name);
      on_file(name, entry.lines, entry.size);
    }
    total = WrappedSum(total, entry.lines);
  });
  ReleaseDir(walk, root);
  return total;
}

int32_t CountDir(const std::u16string& dir, bool show, bool recurse,
                 const FileLineSink& on_file, int workers, const WalkIo* io,
                 const WalkHooks* hooks) {
  WalkOptions options;
  options.workers = workers;
  options.workers_at_once = true;
  options.io = io;
  options.hooks = hooks;
  WalkHandle handle{StartWalk({{dir, show, recurse, {}}}, options)};
  return CountWalkRoot(*handle.walk, 0, on_file);
}
