// The least any walk of linecount's trees can cost: the directories and
// files linecount selects, listed, queried and read to their end with the
// program's own functions, on one thread per processor this process may
// run on, in no particular order, with nothing counted and nothing
// printed. The trees are the report's: Source, each directory of
// Libraries and of Samples, and the files directly in Samples.
//
// All pending work sits on one stack under one mutex: a directory to list,
// or a file to read. A directory is not entered when it is one the walk is
// already in (the same identity as the report's walk checks), so link
// cycles end here as they do there.
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "count/selection.h"
#include "count/walk_listing.h"
#include "platform/platform.h"
#include "report/report.h"

namespace {

// A directory on the way down, for the cycle check.
struct Chain {
  DirIdentity identity;
  std::shared_ptr<const Chain> parent;
};

struct Task {
  std::u16string path;
  std::shared_ptr<const Chain> dir;  // null for a file
};

struct Pool {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<Task> tasks;
  int busy = 0;  // threads running a task
  bool failed = false;
};

bool OnChain(const Chain* on, const DirIdentity& identity) {
  for (; on; on = on->parent.get()) {
    if (on->identity == identity) return true;
  }
  return false;
}

void ReadFile(const std::u16string& path) {
  LoadFileBytes(path, [](std::string_view) {});
}

// Lists a directory and hands on its selected files and entered
// directories, by the walk's own rules.
void List(const Task& task, std::vector<Task>& found) {
  std::vector<char> plain_files;
  const std::vector<std::u16string> names =
      ListDirectory(task.path, plain_files);
  const std::vector<KeptEntry> kept = KeptEntriesOf(
      task.path, names, plain_files, /*recurse=*/true,
      [&](const DirIdentity& identity) {
        return OnChain(task.dir.get(), identity);
      });
  for (const KeptEntry& entry : kept) {
    std::u16string path = task.path + u"/" + names[entry.name];
    if (!entry.enter) {
      found.push_back({std::move(path), nullptr});
      continue;
    }
    found.push_back({std::move(path),
                     std::make_shared<Chain>(Chain{entry.identity, task.dir})});
  }
}

void Work(Pool& pool) {
  std::vector<Task> found;
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    if (pool.tasks.empty()) {
      if (pool.busy == 0 || pool.failed) return;
      pool.ready.wait(lock);
      continue;
    }
    Task task = std::move(pool.tasks.back());
    pool.tasks.pop_back();
    ++pool.busy;
    lock.unlock();
    found.clear();
    bool failed = false;
    try {
      if (task.dir) {
        List(task, found);
      } else {
        ReadFile(task.path);
      }
    } catch (const std::runtime_error&) {
      failed = true;
    }
    lock.lock();
    --pool.busy;
    if (failed) pool.failed = true;
    for (Task& next : found) pool.tasks.push_back(std::move(next));
    if (!found.empty() || pool.busy == 0 || failed) pool.ready.notify_all();
  }
}

Task RootTask(const std::u16string& path) {
  return {path, std::make_shared<Chain>(Chain{IdentityOf(path), nullptr})};
}

}  // namespace

int main() {
  try {
    PrepareStandardStreams();
    EnterExecutableDir();
    Pool pool;
    // The roots as the report takes them: Source, every entry of Libraries
    // and of Samples that is a directory, and the files of Samples, from
    // the one listing of Samples.
    pool.tasks.push_back(RootTask(u"Source"));
    std::vector<std::u16string> sample_files;
    for (const char16_t* tree : {u"Libraries", u"Samples"}) {
      const std::u16string top = tree;
      for (const std::u16string& name : ListDirectory(top)) {
        const std::u16string path = top + u"/" + name;
        if (KindOfPath(path) == PathKind::kDirectory) {
          pool.tasks.push_back(RootTask(path));
        }
        if (top == u"Samples") sample_files.push_back(name);
      }
    }
    for (const std::u16string& name : sample_files) {
      const std::u16string path = u"Samples/" + name;
      if (PathStatusOf(path).kind == PathKind::kFile && IsSelectedFile(name)) {
        pool.tasks.push_back({path, nullptr});
      }
    }
    std::vector<std::thread> threads;
    for (int i = 1; i < ProcessorCount(); ++i) {
      threads.emplace_back(Work, std::ref(pool));
    }
    Work(pool);
    for (std::thread& thread : threads) thread.join();
    if (pool.failed) Fail(kReadFailure);
  } catch (const std::runtime_error& failure) {
    std::fputs(failure.what(), stderr);
    std::fflush(stderr);
    std::_Exit(-1);
  }
  return 0;
}
