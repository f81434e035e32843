// Child process for the store's multi-process tests and benchmarks.
//   write-loop START        writes "K\<i % 8>" values v<i> from START on and
//                           prints i on stdout after each completed write
//   write KEY NAME DATA     writes one string value below HKLM
//   writes KEY PREFIX N     after a line on stdin, writes N values PREFIX<i>
//                           to one key; exit 1 on the first failure
//   ping-writes KEY N       for each line read on stdin, writes the
//                           monotonic time in ns as value "t" of KEY
//   batch-then-wait KEY N   in one write batch: writes c0..c<N-1> to KEY,
//                           commits, prints "committed", writes p0..p<N-1>,
//                           prints "pending" and waits to be killed

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "orv/store/store.h"

namespace {

using orv::store::Access;
using orv::store::Key;
using orv::store::Root;
using orv::store::Status;

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int WriteLoop(long long start) {
  Key root = Key::OfRoot(Root::kLocalMachine);
  for (long long i = start;; ++i) {
    const std::string n = std::to_string(i);
    const std::string name = "v" + n;
    const orv::store::ValueWrite values[] = {
        {name, orv::store::kString, n},
        {"last", orv::store::kString, n},
    };
    const Status st = root.WriteValues("K\\" + std::to_string(i % 8), values);
    if (st != Status::kOk) {
      std::fprintf(stderr, "write %lld: %s\n", i, std::string(StatusName(st)).c_str());
      return 1;
    }
    std::printf("%lld\n", i);
    std::fflush(stdout);
  }
}

int Write(const char* key, const char* name, const char* data) {
  Key k;
  if (Create(Root::kLocalMachine, key, Access::kFull, &k) != Status::kOk) return 1;
  return k.WriteValue(name, orv::store::kString, data) == Status::kOk ? 0 : 1;
}

int Writes(const char* key, const char* prefix, int n) {
  Key k;
  if (Create(Root::kLocalMachine, key, Access::kFull, &k) != Status::kOk) return 1;
  char go[8];
  if (std::fgets(go, sizeof go, stdin) == nullptr) return 1;
  for (int i = 0; i < n; ++i) {
    const std::string name = prefix + std::to_string(i);
    const Status st = k.WriteValue(name, orv::store::kString, name);
    if (st != Status::kOk) {
      std::fprintf(stderr, "write %s: %s\n", name.c_str(), std::string(StatusName(st)).c_str());
      return 1;
    }
  }
  return 0;
}

int PingWrites(const char* key, int n) {
  Key k;
  if (Create(Root::kLocalMachine, key, Access::kFull, &k) != Status::kOk) return 1;
  char line[64];
  for (int i = 0; i < n && std::fgets(line, sizeof line, stdin) != nullptr; ++i) {
    const std::string t = std::to_string(NowNs());
    if (k.WriteValue("t", orv::store::kString, t) != Status::kOk) return 1;
  }
  return 0;
}

int BatchThenWait(const char* key, int n) {
  Key k;
  if (Create(Root::kLocalMachine, key, Access::kFull, &k) != Status::kOk) return 1;
  orv::store::WriteBatch batch;
  const auto write = [&](const char* prefix) {
    for (int i = 0; i < n; ++i) {
      const std::string name = prefix + std::to_string(i);
      if (k.WriteValue(name, orv::store::kString, name) != Status::kOk) return false;
    }
    return true;
  };
  if (!write("c") || batch.Commit() != Status::kOk) return 1;
  std::printf("committed\n");
  std::fflush(stdout);
  if (!write("p")) return 1;
  std::printf("pending\n");
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write-loop" && argc == 3) return WriteLoop(std::atoll(argv[2]));
  if (mode == "write" && argc == 5) return Write(argv[2], argv[3], argv[4]);
  if (mode == "writes" && argc == 5) return Writes(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "ping-writes" && argc == 4) return PingWrites(argv[2], std::atoi(argv[3]));
  if (mode == "batch-then-wait" && argc == 4) return BatchThenWait(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: store_test_child MODE ARGS...\n");
  return 2;
}
