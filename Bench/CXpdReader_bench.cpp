/*
 * Measures how fast CXpdReader::Parse gets through a generated file of about two hundred lines and
 * through a megabyte of random bytes. Each iteration builds a fresh reader, parses the whole
 * buffer and passes Entries().data() to DoNotOptimize, so the parsed result counts as used.
 * Throughput is iterations times buffer size.
 */
#include "CXpdReader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

// About 200 lines: a realistic file with several platforms and releases.
std::string TypicalFile() {
  std::string text = "# version description\n[TSLINST2]\n";
  const char* platforms[] = {"mac", "win"};
  // 20 releases times 2 platforms give 40 sections of 5 lines each; with the 2 header lines the
  // text holds 202 newlines. The header lines end in "\n" and the rest in "\r\n", so both endings
  // are parsed.
  for (int release = 0; release < 20; ++release) {
    for (const char* platform : platforms) {
      text += "[TSLINST2/" + std::string(platform) + "10." +
              std::to_string(release) + "]\r\n";
      text += "C2_URI=http://updates.example.test/tsl/" +
              std::to_string(release) + "/TSLInstaller.dmg?a=1&b=2\r\n";
      text += "C2_ProtocolVersion=" + std::to_string(100 + release) + "\r\n";
      text += "C2_ProductVersionMin=3." + std::to_string(release) + ".0\r\n";
      text += "# comment line\r\n";
    }
  }
  return text;
}

std::string Junk(size_t size) {
  // A fixed seed gives the same junk bytes on every run, so results stay comparable.
  std::mt19937 rng(42);
  std::string text(size, '\0');
  for (char& ch : text) {
    // Keeping the low byte lets any value from 0 to 255 appear, embedded '\0' and '\n' included,
    // which is why Parse is given an explicit size.
    ch = static_cast<char>(rng() & 0xFF);
  }
  return text;
}

void BM_ParseTypical(benchmark::State& state) {
  const std::string text = TypicalFile();
  for (auto _ : state) {
    // Construction sits inside the timed loop, so each parse starts from an empty reader and its
    // setup is measured as well.
    CXpdReader reader;
    benchmark::DoNotOptimize(reader.Parse(text.data(), text.size()));
    benchmark::DoNotOptimize(reader.Entries().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["lines"] =
      static_cast<double>(std::count(text.begin(), text.end(), '\n'));
}
BENCHMARK(BM_ParseTypical);

void BM_ParseJunk1MB(benchmark::State& state) {
  // Junk behind the section header, so every line is examined.
  const std::string text = "[TSLINST2]\n[TSLINST2/mac1]\n" + Junk(1 << 20);
  for (auto _ : state) {
    CXpdReader reader;
    benchmark::DoNotOptimize(reader.Parse(text.data(), text.size()));
    benchmark::DoNotOptimize(reader.Entries().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseJunk1MB);

}  // namespace
