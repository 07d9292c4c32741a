// Figures for the runner: stream throughput and peak memory of one run over
// a flood of stream-json, and many short runs at once.
//   runner_bench throughput <sample-file> <bytes>
//   runner_bench concurrent <runs>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/run_claude.h"
#include "runner/run_registry.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Tallies events and drops their text, so the sink adds no growing buffer to the memory figures.
// The counters are atomic because concurrent() hands one sink to every run thread.
class CountingSink : public velmo::ChannelSink {
 public:
  bool deliver(std::uint64_t, std::string event_json) override {
    // Relaxed order is enough, since the counters guard no other data and concurrent() reads them
    // only after joining its threads.
    events.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(event_json.size(), std::memory_order_relaxed);
    return true;
  }
  std::atomic<std::uint64_t> events{0};
  std::atomic<std::uint64_t> bytes{0};
};

// A private HOME whose claude is the fake, following the given script.
fs::path prepare_home(const std::string& script) {
  // mkdtemp overwrites the six X's in place, so the pattern must be a writable string that
  // outlives the call.
  std::string pattern = (fs::temp_directory_path() / "velmo-bench-XXXXXX").string();
  const fs::path home = ::mkdtemp(pattern.data());
  fs::create_directories(home / ".local/bin");
  fs::create_symlink(FAKE_CLAUDE_PATH, home / ".local/bin/claude");
  // The temporary stream closes at the end of this statement, so the script is on disk before the
  // environment points to it. The environment is process-wide, so callers finish this step before
  // starting threads.
  std::ofstream(home / "script") << script;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("FAKE_CLAUDE_SCRIPT", (home / "script").c_str(), 1);
  return home;
}

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matches only at the start of a line. stol skips the blanks after the field name and stops at
    // the unit, so "VmRSS:  5120 kB" yields 5120.
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

velmo::runner::RunRequest request(const fs::path& home, const std::string& key) {
  velmo::runner::RunRequest run;
  run.work_dir = home.string();
  run.prompt = "bench";
  run.project_id = key;
  return run;
}

int throughput(const std::string& sample, long long bytes) {
  // The size goes into the script as text: sample s.json with 1000000 bytes gives "flood s.json
  // 1000000".
  const fs::path home = prepare_home("flood " + sample + " " + std::to_string(bytes) + "\n");
  auto sink = std::make_shared<CountingSink>();
  // Taken after the home and sink exist, so their cost belongs to the baseline and not to the run.
  const long idle_kib = status_kib("VmRSS:");
  const auto started = Clock::now();
  const auto result = velmo::runner::run_claude(request(home, "bench"), velmo::Channel(1, sink));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // VmHWM is the high-water mark of the whole process, so it still shows the peak after memory has
  // been released.
  const long peak_kib = status_kib("VmHWM:");
  fs::remove_all(home);
  if (!result.ok()) {
    std::fprintf(stderr, "run failed: %s\n", result.error().c_str());
    return 1;
  }
  // The rate uses the requested size in decimal megabytes: 500000000 bytes in 2 s prints 250 MB/s.
  std::printf("run_claude: %.1f MB in %.3f s (%.0f MB/s), %llu events (%.1f MB of event JSON)\n", bytes / 1e6, seconds,
              bytes / 1e6 / seconds, static_cast<unsigned long long>(sink->events.load()), sink->bytes.load() / 1e6);
  std::printf("seconds %.3f\n", seconds);
  std::printf("peak resident memory above idle: %.1f MB (idle %.1f MB, peak %.1f MB)\n", (peak_kib - idle_kib) / 1024.0,
              idle_kib / 1024.0, peak_kib / 1024.0);
  return 0;
}

int concurrent(int runs) {
  const fs::path home = prepare_home(
      "out {\"type\":\"system\",\"subtype\":\"init\",\"model\":\"m\",\"session_id\":\"s\"}\n"
      "out {\"type\":\"assistant\",\"message\":{\"usage\":{\"input_tokens\":3,\"output_tokens\":9},"
      "\"content\":[{\"type\":\"text\",\"text\":\"working\"}]}}\n"
      "err a warning\nsleep 100\n"
      "out {\"type\":\"result\",\"result\":\"done\",\"num_turns\":1,\"total_cost_usd\":0.01}\n");
  auto sink = std::make_shared<CountingSink>();
  std::atomic<int> resolved{0};
  const auto started = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < runs; ++i) {
    // The index is copied because the loop goes on changing it. The other captures are references,
    // valid because all threads are joined before this function returns.
    threads.emplace_back([&, i] {
      const auto result = velmo::runner::run_claude(request(home, "project-" + std::to_string(i)), velmo::Channel(1, sink));
      // The text must equal the result in the script's last line, so a run that succeeds with
      // other output is not counted.
      if (result.ok() && result.value() == "done") resolved.fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  fs::remove_all(home);
  std::printf("%d runs at once: %d resolved, %llu events, registry entries left %zu, wall time %.3f s\n", runs,
              resolved.load(), static_cast<unsigned long long>(sink->events.load()),
              velmo::runner::CLAUDE_PROCESSES.size(), seconds);
  // Success needs both every run resolved and an empty registry: 49 of 50 resolved, or one entry
  // left, exits with 1.
  return resolved.load() == runs && velmo::runner::CLAUDE_PROCESSES.size() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "throughput" && argc == 4) return throughput(argv[2], std::stoll(argv[3]));
  if (mode == "concurrent" && argc == 3) return concurrent(std::stoi(argv[2]));
  std::fprintf(stderr, "usage: runner_bench throughput <sample> <bytes> | concurrent <runs>\n");
  // Distinct from the 1 that a failed benchmark returns.
  return 2;
}
