// Writing one command file into a job folder that already holds 0, 1,000,
// 10,000 or 100,000 of them ("1.cmd".."N.cmd"), so that the lowest free
// number is always N + 1. Each written file is removed outside the timing,
// and the folder stays the same from one iteration to the next.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench_support.h"
#include "command_file.h"
#include "platform/path.h"
#include "platform/posix_env.h"
#include "testing/fake_env.h"

namespace sh::bench {
namespace {

constexpr ServerType kType = 1;
const int kFileCounts[] = {0, 1000, 10000, 100000};

// A home deep enough for the job folder's three ".." to stay inside the
// scratch folder, as in a sandbox container.
constexpr char kHome[] = "Users/u/Library/Containers/helper/Data";

// The kit's fakes over the real file system with that home.
PosixEnv::Options HomeIn(const std::string& root) {
  PosixEnv::Options options;
  options.home = AppendPathComponent(root, kHome);
  return options;
}

struct Folder {
  ScratchDir scratch;
  std::unique_ptr<FakeEnv> env;
  std::string job;
};

// One job folder per file count, filled once.
Folder* FolderWith(int files) {
  static auto* folders = new std::map<int, std::unique_ptr<Folder>>;
  std::unique_ptr<Folder>& folder = (*folders)[files];
  if (folder) return folder.get();
  folder = std::make_unique<Folder>();
  folder->env = std::make_unique<FakeEnv>(HomeIn(folder->scratch.path()));
  folder->job = CommandFolderPath(folder->env.get(), kType).value();
  if (sh::Status made = folder->env->CreateFolders(folder->job, 0777); !made) {
    fprintf(stderr, "bench: %s: %s\n", folder->job.c_str(),
            made.error().c_str());
    exit(2);
  }
  for (int n = 1; n <= files; ++n) {
    const std::string path =
        AppendPathComponent(folder->job, std::to_string(n) + ".cmd");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || write(fd, "old\n", 4) != 4) {
      fprintf(stderr, "bench: cannot fill %s\n", path.c_str());
      exit(2);
    }
    close(fd);
  }
  return folder.get();
}

void WriteOne(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  Folder* folder = FolderWith(files);
  const std::string text = "open db \"main\"\nrun backup\n";
  std::string written;
  for (auto _ : state) {
    if (!WriteCommandFile(folder->env.get(), kType, text, &written)) {
      state.SkipWithError("the write failed");
      break;
    }
    state.PauseTiming();
    unlink(written.c_str());
    state.ResumeTiming();
  }
  if (written !=
      AppendPathComponent(folder->job, std::to_string(files + 1) + ".cmd")) {
    state.SkipWithError(("wrote " + written).c_str());
  }
}

BENCHMARK(WriteOne)
    ->ArgName("files")
    ->Arg(kFileCounts[0])
    ->Arg(kFileCounts[1])
    ->Arg(kFileCounts[2])
    ->Arg(kFileCounts[3])
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sh::bench

BENCHMARK_MAIN();
