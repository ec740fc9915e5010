// Peak heap of one schedule pass, against the schedule file's size and
// against libplist's parse of the same bytes. Every allocation of the
// process (expat's and libplist's included) goes through the counting
// allocator below.
#include <malloc.h>
#include <plist/plist.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "SHAppDelegate.h"
#include "bench_support.h"
#include "edition/support_folders.h"
#include "schedule/schedule_file.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<int64_t> g_current{0};
std::atomic<int64_t> g_peak{0};

void Count(void* p, int sign) {
  if (p == nullptr) return;
  const int64_t now = g_current +=
      sign * static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  Count(p, 1);
  return p;
}
void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  Count(p, 1);
  return p;
}
void* realloc(void* old, size_t size) {
  Count(old, -1);
  void* p = __libc_realloc(old, size);
  Count(p != nullptr ? p : (size == 0 ? nullptr : old), 1);
  return p;
}
void free(void* p) {
  Count(p, -1);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  Count(p, 1);
  return p;
}
void* aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  *out = memalign(alignment, size);
  return *out == nullptr ? 12 : 0;
}
}

namespace sh::bench {
namespace {

// The heap the call adds at its highest, over what was in use before it.
template <typename F>
int64_t PeakOf(F&& f) {
  const int64_t before = g_current.load();
  g_peak = before;
  f();
  return g_peak.load() - before;
}

}  // namespace
}  // namespace sh::bench

int main() {
  using namespace sh::bench;
  ScratchDir scratch;
  printf("%-7s %7s %11s %11s %6s %9s %11s %13s %6s\n", "form", "jobs",
         "file bytes", "pass peak", "ratio", "kept", "same bytes",
         "libplist peak", "ratio");
  for (const char* form : {"xml", "binary"}) {
    for (int jobs : {100, 1000, 10000, 100000}) {
      const std::string root =
          scratch.path() + "/" + form + std::to_string(jobs);
      BenchEnv env(root);
      const std::string folder =
          sh::CorvadaApplicationSupportFolder(&env, 1).value_or("");
      const std::string path = sh::ScheduleFilePath(folder);
      WriteSchedule(path, jobs, form);
      const std::string bytes = ReadWholeFile(path);
      NoteRunLoop loop(&env);
      {
        sh::SHAppDelegate warm(&env, &loop);
        warm.loadSchedule();  // the env's first-use allocations
      }
      env.launches.clear();
      env.launches.shrink_to_fit();
      sh::SHAppDelegate delegate(&env, &loop);
      // A pass that reads the file afresh; what it keeps for the next pass
      // (the tables, without the bytes); a pass that finds the same bytes.
      const int64_t before = g_current.load();
      const int64_t pass = PeakOf([&] { delegate.loadSchedule(); });
      const int64_t kept = g_current.load() - before;
      const int64_t same = PeakOf([&] { delegate.loadSchedule(); });
      const int64_t parse = PeakOf([&] {
        plist_t tree = nullptr;
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()),
                          &tree);
        plist_free(tree);
      });
      const double size = static_cast<double>(bytes.size());
      printf("%-7s %7d %11zu %11lld %6.2f %9lld %11lld %13lld %6.2f\n", form,
             jobs, bytes.size(), static_cast<long long>(pass), pass / size,
             static_cast<long long>(kept), static_cast<long long>(same),
             static_cast<long long>(parse), parse / size);
    }
  }
  return 0;
}
