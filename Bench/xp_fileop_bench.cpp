#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "XpFile.h"
#include "XpFileOperation.h"

// File operations next to the system tools doing the same work: the stream
// copy of a 1 GiB file against cp, the removal of a tree of 50,000 files
// against rm -rf and the concatenation of 8 x 128 MiB against cat writing
// to a file. Each pair runs on the same data in a temporary folder (under
// TMPDIR, else /tmp) that is removed at the end; preparation (making the
// tree, removing the previous output, writing dirty pages back) is not
// timed. The figures move with the page cache and with other load; compare
// medians of --benchmark_repetitions=3 or more.
namespace {

extern "C" char** environ;

constexpr long long cCopySize = 1LL << 30;
constexpr long long cPartSize = 128LL << 20;
constexpr int cParts = 8;
constexpr int cFolders = 50;
constexpr int cFilesPerFolder = 1000;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/xp_fileop_bench_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
  }
  ~Scratch() { ::nftw(dir_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }
  std::string operator/(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

const Scratch& scratch() {
  static Scratch instance;
  return instance;
}

bool writeFile(const std::string& path, long long size, char fill) {
  FILE* stream = std::fopen(path.c_str(), "wb");
  if (stream == nullptr) return false;
  std::vector<char> block(1 << 20, fill);
  bool ok = true;
  for (long long written = 0; ok && written < size; written += static_cast<long long>(block.size())) {
    ok = std::fwrite(block.data(), 1, block.size(), stream) == block.size();
  }
  return std::fclose(stream) == 0 && ok;
}

// Made once, on first use, untimed.
const std::string& copySource() {
  static const std::string path = [] {
    std::string p = scratch() / "copy-source.bin";
    if (!writeFile(p, cCopySize, 'c')) std::abort();
    return p;
  }();
  return path;
}

const std::vector<XpStringT<char>>& parts() {
  static const std::vector<XpStringT<char>> paths = [] {
    std::vector<XpStringT<char>> list;
    for (int i = 0; i < cParts; ++i) {
      std::string p = scratch() / ("part" + std::to_string(i) + ".bin");
      if (!writeFile(p, cPartSize, static_cast<char>('a' + i))) std::abort();
      list.emplace_back(p.c_str());
    }
    return list;
  }();
  return paths;
}

// Runs the tool with the arguments, stdout into `output` when given; true
// on exit status 0.
bool runTool(std::vector<std::string> args, const std::string& output = std::string()) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  }
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The previous output goes and the page cache writes back before the
// timed part, so that no case pays for another's dirty pages.
void freshOutput(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  ::unlink(path.c_str());
  ::sync();
  state.ResumeTiming();
}

void BM_CopyFile1GiB_Xp(benchmark::State& state) {
  const std::string& source = copySource();
  const std::string target = scratch() / "copy-target.bin";
  for (auto _ : state) {
    freshOutput(state, target);
    auto file = XpSharedPtr<XpAbstractFile>::Create<XpFile>(XpStringT<char>(source.c_str()));
    if (file->Open(XpAbstractFile::openRead, 2) != xperrOk ||
        XpFileOperation::CopyFile(file, XpStringT<char>(target.c_str()), nullptr) != xperrOk) {
      state.SkipWithError("copy failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * cCopySize);
}
BENCHMARK(BM_CopyFile1GiB_Xp)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_CopyFile1GiB_Cp(benchmark::State& state) {
  const std::string& source = copySource();
  const std::string target = scratch() / "copy-target.bin";
  for (auto _ : state) {
    freshOutput(state, target);
    if (!runTool({"/bin/cp", source, target})) {
      state.SkipWithError("cp failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * cCopySize);
}
BENCHMARK(BM_CopyFile1GiB_Cp)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// 50 folders of 1000 empty files each, made before every timed removal.
std::string makeTree(benchmark::State& state) {
  state.PauseTiming();
  const std::string root = scratch() / "tree";
  for (int d = 0; d < cFolders; ++d) {
    std::string folder = root + "/d" + std::to_string(d);
    if (d == 0) ::mkdir(root.c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    for (int f = 0; f < cFilesPerFolder; ++f) {
      int fd = ::open((folder + "/f" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
  ::sync();
  state.ResumeTiming();
  return root;
}

void BM_RemoveTree50k_Xp(benchmark::State& state) {
  for (auto _ : state) {
    std::string root = makeTree(state);
    if (XpFileOperation::RemoveDir(XpStringT<char>(root.c_str()), true, nullptr) != xperrOk) {
      state.SkipWithError("RemoveDir failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * (cFolders * (cFilesPerFolder + 1) + 1));
}
BENCHMARK(BM_RemoveTree50k_Xp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RemoveTree50k_RmRf(benchmark::State& state) {
  for (auto _ : state) {
    std::string root = makeTree(state);
    if (!runTool({"/bin/rm", "-rf", root})) {
      state.SkipWithError("rm failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * (cFolders * (cFilesPerFolder + 1) + 1));
}
BENCHMARK(BM_RemoveTree50k_RmRf)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Concatenate8x128MiB_Xp(benchmark::State& state) {
  const auto& inputs = parts();
  const std::string output = scratch() / "concatenated.bin";
  for (auto _ : state) {
    freshOutput(state, output);
    if (XpFileOperation::ConcatenateFiles(inputs, XpStringT<char>(output.c_str()), nullptr) != xperrOk) {
      state.SkipWithError("ConcatenateFiles failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * cParts * cPartSize);
}
BENCHMARK(BM_Concatenate8x128MiB_Xp)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Concatenate8x128MiB_Cat(benchmark::State& state) {
  const auto& inputs = parts();
  const std::string output = scratch() / "concatenated.bin";
  std::vector<std::string> args{"/bin/cat"};
  for (const auto& input : inputs) args.emplace_back(input.GetBuffer());
  for (auto _ : state) {
    freshOutput(state, output);
    if (!runTool(args, output)) {
      state.SkipWithError("cat failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * cParts * cPartSize);
}
BENCHMARK(BM_Concatenate8x128MiB_Cat)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
