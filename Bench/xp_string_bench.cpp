#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "XpString.h"

// Pairs run side by side: each XpStringT case next to the standard-library
// way of doing the same thing.
namespace {

std::string Text(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "/Volumes/Data/path-" + std::to_string(i);
  text.resize(size);
  return text;
}

// Copy and destroy (argument: bytes of text): one atomic increment and one
// decrement, no allocation, whatever the length.
void BM_Copy_XpString(benchmark::State& state) {
  const XpStringT<char> source(Text(static_cast<std::size_t>(state.range(0))).c_str());
  for (auto _ : state) {
    XpStringT<char> copy(source);
    benchmark::DoNotOptimize(copy.GetBuffer());
  }
}
BENCHMARK(BM_Copy_XpString)->Arg(1024)->Arg(64 * 1024);

void BM_Copy_StdString(benchmark::State& state) {
  const std::string source = Text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string copy(source);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_Copy_StdString)->Arg(1024)->Arg(64 * 1024);

// Copies that stay alive (a batch of 1024 held in a vector, released outside
// the timing), as when strings are stored: per copy, one atomic increment
// against an allocation and a copy of the text.
template <class S>
void CopyKept(benchmark::State& state, const S& source) {
  constexpr int kBatch = 1024;
  std::vector<S> copies;
  copies.reserve(kBatch);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) copies.emplace_back(source);
    benchmark::ClobberMemory();
    state.PauseTiming();
    copies.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_CopyKept1KiB_XpString(benchmark::State& state) {
  CopyKept(state, XpStringT<char>(Text(1024).c_str()));
}
BENCHMARK(BM_CopyKept1KiB_XpString);

void BM_CopyKept1KiB_StdString(benchmark::State& state) { CopyKept(state, Text(1024)); }
BENCHMARK(BM_CopyKept1KiB_StdString);

// The floor under any shared copy: the same increment and decrement on a
// bare counter.
void BM_Copy_AtomicFloor(benchmark::State& state) {
  std::atomic<std::int32_t> count{1};
  for (auto _ : state) {
    count.fetch_add(1, std::memory_order_seq_cst);
    benchmark::ClobberMemory();
    count.fetch_sub(1, std::memory_order_acq_rel);
  }
}
BENCHMARK(BM_Copy_AtomicFloor);

// A short result (the stack-array path) replacing the text of a string that
// holds its buffer alone.
void BM_FormatShort_XpString(benchmark::State& state) {
  XpStringT<char> text("x");
  int i = 0;
  for (auto _ : state) {
    text.Format("%s/%d/%08.3f/%x", "item", ++i, 3.25, 0xBEEFu);
    benchmark::DoNotOptimize(text.GetBuffer());
  }
}
BENCHMARK(BM_FormatShort_XpString);

void BM_FormatShort_SnprintfStdString(benchmark::State& state) {
  std::string text("x");
  int i = 0;
  for (auto _ : state) {
    char buffer[256];
    const int n = std::snprintf(buffer, sizeof buffer, "%s/%d/%08.3f/%x", "item", ++i, 3.25, 0xBEEFu);
    text.assign(buffer, static_cast<std::size_t>(n));
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_FormatShort_SnprintfStdString);

// A result of 700 characters: stack attempt, then one heap array.
void BM_FormatLong_XpString(benchmark::State& state) {
  const std::string part(690, 'p');
  XpStringT<char> text("x");
  int i = 0;
  for (auto _ : state) {
    text.Format("%s-%08d", part.c_str(), ++i % 1000);
    benchmark::DoNotOptimize(text.GetBuffer());
  }
}
BENCHMARK(BM_FormatLong_XpString);

void BM_FormatLong_SnprintfStdString(benchmark::State& state) {
  const std::string part(690, 'p');
  std::string text("x");
  int i = 0;
  for (auto _ : state) {
    char buffer[256];
    ++i;
    int n = std::snprintf(buffer, sizeof buffer, "%s-%08d", part.c_str(), i % 1000);
    if (n >= static_cast<int>(sizeof buffer)) {
      text.resize(static_cast<std::size_t>(n));
      n = std::snprintf(text.data(), static_cast<std::size_t>(n) + 1, "%s-%08d", part.c_str(), i % 1000);
    } else {
      text.assign(buffer, static_cast<std::size_t>(n));
    }
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_FormatLong_SnprintfStdString);

}  // namespace
