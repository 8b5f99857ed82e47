// Runs a fuzz target without libFuzzer: every file of the seed corpus, then each seed (or an empty input) put
// through a fixed sequence of byte flips, truncations and random tails. Deterministic, so a failure replays.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
std::vector<std::vector<uint8_t>> loadCorpus(const char* dir) {
  std::vector<std::vector<uint8_t>> seeds;
  std::error_code ec;
  if (dir == nullptr || !std::filesystem::is_directory(dir, ec)) return seeds;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

void run(const std::vector<uint8_t>& input) {
  LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
}
}  // namespace

int main(int argc, char** argv) {
  auto seeds = loadCorpus(argc > 1 ? argv[1] : nullptr);
  long iterations = 20000;
  if (argc > 2) iterations = std::strtol(argv[2], nullptr, 10);
  for (const auto& seed : seeds) run(seed);
  if (seeds.empty()) seeds.emplace_back();

  std::mt19937_64 rng(0x5eed);
  long count = static_cast<long>(seeds.size());
  for (long i = 0; i < iterations; ++i, ++count) {
    std::vector<uint8_t> input = seeds[static_cast<size_t>(i) % seeds.size()];
    switch (rng() % 4) {
      case 0:  // flip a few bytes
        for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n && !input.empty(); ++k)
          input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // truncate
        if (!input.empty()) input.resize(rng() % input.size());
        break;
      case 2:  // random tail
        for (int k = 0, n = static_cast<int>(rng() % 64); k < n; ++k) input.push_back(static_cast<uint8_t>(rng()));
        break;
      default:  // all random
        input.assign(rng() % 256, 0);
        for (auto& b : input) b = static_cast<uint8_t>(rng());
        break;
    }
    run(input);
  }
  std::printf("ran %ld inputs\n", count);
  return 0;
}
