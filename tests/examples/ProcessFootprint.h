// What the process holds (address space, mappings, threads, descriptors), read from /proc, and the judgement that it
// stayed flat across many worlds. A thread, a stack or a descriptor a world leaves behind grows it at every world;
// a thread a world has just retired, still on its way out on a loaded machine, goes away by itself, so the judgement
// waits a while for what has grown to come back before it calls it grown.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

namespace footprint {

// Under a sanitizer the allocator is the sanitizer's: its quarantine holds freed memory back and maps more as it
// fills, so address space and mappings say nothing of what the worlds keep; threads and descriptors still do.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAllocatorIsOurs = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kAllocatorIsOurs = false;
#else
inline constexpr bool kAllocatorIsOurs = true;
#endif
#else
inline constexpr bool kAllocatorIsOurs = true;
#endif

struct Footprint {
  uint64_t vmSizeKb = 0;
  std::size_t mappings = 0;
  std::size_t threads = 0;
  std::size_t descriptors = 0;
};

// How much a reading may exceed the first one: the allocator's and the run time's own coming and going only.
struct Slack {
  uint64_t vmSizeKb = 0;
  std::size_t mappings = 0;
  std::size_t threads = 0;
  std::size_t descriptors = 0;
};

inline std::ostream& operator<<(std::ostream& out, const Footprint& f) {
  return out << "VmSize " << f.vmSizeKb << " kB, " << f.mappings << " mappings, " << f.threads << " threads, "
             << f.descriptors << " descriptors";
}

// Reads "Key:   value" from /proc/self/status.
inline uint64_t statusField(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) != 0) continue;
    std::istringstream value(line.substr(key.size() + 1));
    uint64_t n = 0;
    value >> n;
    return n;
  }
  return 0;
}

inline Footprint read() {
  Footprint f;
  f.vmSizeKb = statusField("VmSize");
  f.threads = static_cast<std::size_t>(statusField("Threads"));
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) ++f.mappings;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++f.descriptors;
  return f;
}

// What `now` holds beyond `start` and its slack ("" when nothing): address space and mappings only where the
// allocator is ours.
inline std::string grown(const Footprint& start, const Footprint& now, const Slack& slack) {
  std::string out;
  const auto add = [&out](bool grew, const char* what) {
    if (grew) out += out.empty() ? what : std::string(", ") + what;
  };
  if (kAllocatorIsOurs) {
    add(now.vmSizeKb > start.vmSizeKb + slack.vmSizeKb, "address space grew");
    add(now.mappings > start.mappings + slack.mappings, "mappings grew");
  }
  add(now.threads > start.threads + slack.threads, "threads grew");
  add(now.descriptors > start.descriptors + slack.descriptors, "descriptors grew");
  return out;
}

// Reads the footprint until it is within `slack` of `start` or `patience` has gone by, and returns the last reading
// with what grew ("" when nothing). What a world leaks stays; what is still on its way out goes.
struct Settled {
  Footprint last;
  std::string grew;
};

inline Settled settle(const Footprint& start, const Slack& slack, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  Settled s;
  for (;;) {
    s.last = read();
    s.grew = grown(start, s.last, slack);
    if (s.grew.empty() || std::chrono::steady_clock::now() >= deadline) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace footprint
