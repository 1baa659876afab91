/*
 * Times 1 GiB sequential writes and reads through XpFile and through stdio with an equal buffer.
 * Scratch makes one temporary folder and file path on first use through scratch(), and chunk()
 * supplies a shared 64 KiB block of 'x'. Before each timed write the old file is removed untimed.
 * The read cases call ensureData before timing so the file exists. Each case runs 3 iterations and
 * reports iterations times cTotal bytes.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "XpFile.h"

// Sequential 1 GiB write and read through XpFile next to fwrite/fread on a
// stream given the same 64 KiB buffer, in 64 KiB requests. The file lives
// in a temporary folder that is removed at the end. The figures move with
// the page cache's write-back; compare them with
// --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true.
namespace {

// 1 << 30 is 1073741824 bytes, written or read as 16384 chunks of 65536.
constexpr long long cTotal = 1LL << 30;
constexpr std::size_t cChunk = 65536;

class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/xp_file_bench_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    // Only this one file lives in the folder, so the destructor's unlink followed by rmdir empties
    // and removes it.
    file_ = dir_ + "/data.bin";
  }
  ~Scratch() {
    ::unlink(file_.c_str());
    ::rmdir(dir_.c_str());
  }
  const std::string& file() const { return file_; }

 private:
  std::string dir_;
  std::string file_;
};

const Scratch& scratch() {
  static Scratch instance;
  return instance;
}

std::vector<char>& chunk() {
  // One static block serves every write case and ensureData.
  static std::vector<char> data(cChunk, 'x');
  return data;
}

// Each write starts on a fresh file, so that freeing the previous run's
// pages is not timed.
void removeData() {
  ::unlink(scratch().file().c_str());
}

// The read cases need the file; when they run first it is written here,
// untimed.
void ensureData() {
  // The size is found by seeking to the end. The file is reused only if it is exactly cTotal
  // bytes, e.g. after a write case has run. Any other size is rewritten, because "wb" truncates.
  FILE* probe = std::fopen(scratch().file().c_str(), "rb");
  if (probe != nullptr) {
    std::fseek(probe, 0, SEEK_END);
    long size = std::ftell(probe);
    std::fclose(probe);
    if (size == cTotal) return;
  }
  FILE* stream = std::fopen(scratch().file().c_str(), "wb");
  if (stream == nullptr) return;
  for (long long written = 0; written < cTotal; written += cChunk) std::fwrite(chunk().data(), 1, cChunk, stream);
  std::fclose(stream);
}

void BM_Write1GiB_XpFile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    removeData();
    state.ResumeTiming();
    XpFile file(scratch().file().c_str());
    if (file.Open(XpFile::openWrite, 2) != xperrOk) {
      state.SkipWithError("open failed");
      break;
    }
    for (long long written = 0; written < cTotal; written += cChunk) {
      // A failed write marks the case skipped, but the loop still issues the remaining chunks.
      if (file.Write(chunk().data(), cChunk, nullptr) != xperrOk) state.SkipWithError("write failed");
    }
    file.Close();
  }
  state.SetBytesProcessed(state.iterations() * cTotal);
}
BENCHMARK(BM_Write1GiB_XpFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Write1GiB_Fwrite(benchmark::State& state) {
  // The stream gets a buffer of XpFile::cStreamBufferSize. setvbuf has to be called before the
  // first I/O on the stream, which is why it follows fopen directly.
  std::vector<char> buffer(XpFile::cStreamBufferSize);
  for (auto _ : state) {
    state.PauseTiming();
    removeData();
    state.ResumeTiming();
    FILE* stream = std::fopen(scratch().file().c_str(), "wb");
    if (stream == nullptr) {
      state.SkipWithError("open failed");
      break;
    }
    std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size());
    for (long long written = 0; written < cTotal; written += cChunk) {
      if (std::fwrite(chunk().data(), 1, cChunk, stream) != cChunk) state.SkipWithError("write failed");
    }
    std::fclose(stream);
  }
  state.SetBytesProcessed(state.iterations() * cTotal);
}
BENCHMARK(BM_Write1GiB_Fwrite)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Read1GiB_XpFile(benchmark::State& state) {
  std::vector<char> target(cChunk);
  ensureData();
  for (auto _ : state) {
    XpFile file(scratch().file().c_str());
    if (file.Open(XpFile::openRead, 2) != xperrOk) {
      state.SkipWithError("open failed");
      break;
    }
    for (long long read = 0; read < cTotal; read += cChunk) {
      if (file.Read(target.data(), cChunk, nullptr) != xperrOk) state.SkipWithError("read failed");
    }
    file.Close();
    // Passing the target to DoNotOptimize keeps the reads from being treated as dead.
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(state.iterations() * cTotal);
}
BENCHMARK(BM_Read1GiB_XpFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Read1GiB_Fread(benchmark::State& state) {
  std::vector<char> buffer(XpFile::cStreamBufferSize);
  std::vector<char> target(cChunk);
  ensureData();
  for (auto _ : state) {
    FILE* stream = std::fopen(scratch().file().c_str(), "rb");
    if (stream == nullptr) {
      state.SkipWithError("open failed");
      break;
    }
    std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size());
    for (long long read = 0; read < cTotal; read += cChunk) {
      if (std::fread(target.data(), 1, cChunk, stream) != cChunk) state.SkipWithError("read failed");
    }
    std::fclose(stream);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(state.iterations() * cTotal);
}
BENCHMARK(BM_Read1GiB_Fread)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
