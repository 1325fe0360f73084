#include "floor_pool.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "count/selection.h"
#include "count/walk/listing.h"
#include "report/report.h"

namespace {

bool OnChain(const Chain* on, const DirIdentity& identity) {
  for (; on; on = on->parent.get()) {
    if (on->identity == identity) return true;
  }
  return false;
}

Task RootTask(const std::u16string& path) {
  return {path, std::make_shared<Chain>(Chain{IdentityOf(path), nullptr})};
}

// How many files one trip takes: up to kFilesPerTrip, and no more than a
// share of what is left for every thread.
size_t FilesPerTrip(const Pool& pool) {
  const size_t share = pool.files.size() / static_cast<size_t>(pool.threads);
  if (share < 1) return 1;
  return share < kFilesPerTrip ? share : kFilesPerTrip;
}

}  // namespace

void StartPool(Pool& pool) {
  pool.dirs.push_back(RootTask(u"Source"));
  std::vector<std::u16string> sample_files;
  for (const char16_t* tree : {u"Libraries", u"Samples"}) {
    const std::u16string top = tree;
    for (const std::u16string& name : ListDirectory(top)) {
      const std::u16string path = top + u"/" + name;
      if (KindOfPath(path) == PathKind::kDirectory) {
        pool.dirs.push_back(RootTask(path));
      }
      if (top == u"Samples") sample_files.push_back(name);
    }
  }
  for (const std::u16string& name : sample_files) {
    const std::u16string path = u"Samples/" + name;
    if (PathStatusOf(path).kind == PathKind::kFile && IsSelectedFile(name)) {
      pool.files.push_back({path, nullptr});
    }
  }
}

bool TakeWork(Pool& pool, std::vector<Task>& found, size_t finished,
              bool failed, std::vector<Task>& taken, bool wait) {
  taken.clear();
  std::unique_lock<std::mutex> lock(pool.mutex);
  pool.held -= finished;
  if (failed) pool.failed = true;
  size_t trips = 0;  // the trips the new work makes, to wake as many
  size_t new_files = 0;
  for (Task& task : found) {
    if (task.dir) {
      ++trips;
      pool.dirs.push_back(std::move(task));
    } else {
      ++new_files;
      pool.files.push_back(std::move(task));
    }
  }
  found.clear();
  trips += (new_files + kFilesPerTrip - 1) / kFilesPerTrip;
  for (int k = 0; k < pool.waiting && static_cast<size_t>(k) < trips; ++k) {
    pool.ready.notify_one();
  }
  for (;;) {
    if (pool.failed) {
      pool.ready.notify_all();
      return false;
    }
    if (!pool.dirs.empty()) {
      taken.push_back(std::move(pool.dirs.back()));
      pool.dirs.pop_back();
      break;
    }
    if (!pool.files.empty()) {
      const size_t count = FilesPerTrip(pool);
      for (size_t k = 0; k < count; ++k) {
        taken.push_back(std::move(pool.files.back()));
        pool.files.pop_back();
      }
      break;
    }
    if (pool.held == 0) {
      pool.ready.notify_all();
      return false;
    }
    if (!wait) return true;
    ++pool.waiting;
    pool.ready.wait(lock);
    --pool.waiting;
  }
  pool.held += taken.size();
  return true;
}

void ListInto(const Task& task, std::vector<Task>& found) {
  const NameBlock names = ListNames(task.path);
  std::vector<DirIdentity> identities;
  std::u16string dir = task.path;  // the rules write each name after it
  TagKeptEntries(
      dir, names, /*recurse=*/true, PathStatusOf,
      [&](const DirIdentity& identity) {
        return OnChain(task.dir.get(), identity);
      },
      identities);
  size_t entered = 0;
  for (const NameRef name : names) {
    if (name.tag() == kLeftOut) continue;
    std::u16string path = task.path + u"/";
    name.AppendTo(path);
    if (name.tag() != kEntered) {
      found.push_back({std::move(path), nullptr});
      continue;
    }
    found.push_back({std::move(path), std::make_shared<Chain>(Chain{
                                          identities[entered++], task.dir})});
  }
}

void PageDeleter::operator()(char* p) const {
  ::operator delete (p, std::align_val_t{kPage});
}

std::unique_ptr<char, PageDeleter> PageAlignedBuffer(size_t size) {
  return std::unique_ptr<char, PageDeleter>(
      static_cast<char*>(::operator new (size, std::align_val_t{kPage})));
}

void RunOnAllProcessors(Pool& pool, void (*work)(Pool&)) {
  pool.threads = ProcessorCount();
  const auto run = [&pool, work] {
    OwnDescriptorTable();
    work(pool);
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < pool.threads; ++i) threads.emplace_back(run);
  run();
  for (std::thread& thread : threads) thread.join();
  if (pool.failed) Fail(kReadFailure);
}

int RunFloor(const char* started_as, void (*work)(Pool&)) {
  KeepStartPath(started_as);
  try {
    PrepareStandardStreams();
    EnterExecutableDir();
    Pool pool;
    StartPool(pool);
    RunOnAllProcessors(pool, work);
  } catch (const std::runtime_error& failure) {
    std::fputs(failure.what(), stderr);
    std::fflush(stderr);
    std::_Exit(-1);
  }
  return 0;
}
