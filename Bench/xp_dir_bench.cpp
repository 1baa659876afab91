/*
 * Times a full enumeration of one large folder through XpDir and through a readdir loop. Both
 * cases share a single Folder, built by the function-local static on first use and destroyed at
 * program exit. Each iteration counts the entries and stops with an error unless it finds exactly
 * cEntries.
 */
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "XpDir.h"

// XpDir's enumeration next to a plain readdir loop over one folder of
// 100,000 empty files, made once in a temporary folder and removed at the
// end.
namespace {

constexpr int cEntries = 100000;

class Folder {
 public:
  Folder() {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used when it is set and not empty, and /tmp otherwise; mkdtemp fills in the XXXXXX
    // and creation failure aborts the run.
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/xp_dir_bench_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    for (int i = 0; i < cEntries; ++i) {
      std::string name = path_ + "/entry-" + std::to_string(i) + ".dat";
      // Opening with O_CREAT and writing nothing leaves an empty file.
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) std::abort();
      ::close(fd);
    }
  }
  // The names are rebuilt and unlinked one by one, because rmdir only removes an empty folder.
  ~Folder() {
    for (int i = 0; i < cEntries; ++i) ::unlink((path_ + "/entry-" + std::to_string(i) + ".dat").c_str());
    ::rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const Folder& folder() {
  static Folder instance;
  return instance;
}

void BM_Enumerate_XpDir(benchmark::State& state) {
  XpDir dir(folder().path().c_str());
  for (auto _ : state) {
    long count = 0;
    // The same XpDir is enumerated again in every iteration, each StartEnum matched by a
    // FinishEnum.
    if (dir.StartEnum(XpAbstractDir::enumAll, "") != xperrOk) {
      state.SkipWithError("StartEnum failed");
      break;
    }
    while (XpSharedPtr<XpAbstractFSObj> entry = dir.EnumNext()) ++count;
    dir.FinishEnum();
    if (count != cEntries) {
      state.SkipWithError("wrong count");
      break;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * cEntries);
}
BENCHMARK(BM_Enumerate_XpDir)->Unit(benchmark::kMillisecond);

// The plain loop: names and entry types only.
void BM_Enumerate_Readdir(benchmark::State& state) {
  for (auto _ : state) {
    long count = 0;
    DIR* dir = ::opendir(folder().path().c_str());
    if (dir == nullptr) {
      state.SkipWithError("opendir failed");
      break;
    }
    while (struct dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      // readdir also returns "." and "..", which are skipped so the count can match cEntries.
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      benchmark::DoNotOptimize(entry->d_type);
      ++count;
    }
    ::closedir(dir);
    if (count != cEntries) {
      state.SkipWithError("wrong count");
      break;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * cEntries);
}
BENCHMARK(BM_Enumerate_Readdir)->Unit(benchmark::kMillisecond);

}  // namespace
