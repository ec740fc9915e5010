# Shared by fuzz_build.sh and fuzz_test.sh; sourced with $src and $build set.
fuzz_build="$build/fuzz-clang"
fuzz_targets=(fuzz_time_spec fuzz_schedule_pass fuzz_schedule_reader)

# Exits 77 where the fuzz targets are not built: they carry ASan and UBSan
# themselves, so one run per suite is enough; and they need clang.
fuzz_skips() {
  if grep -q '^SH_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "skipped: the fuzz targets run from the plain build"
    exit 77
  fi
  if ! command -v clang++ >/dev/null; then
    echo "skipped: clang++ not installed"
    exit 77
  fi
}

# Configures and builds the targets; an up-to-date build costs a few seconds.
fuzz_build_targets() {
  mkdir -p "$build"
  CC=clang CXX=clang++ cmake -S "$src" -B "$fuzz_build" -DSH_FUZZ=ON \
    -DSH_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/fuzz-configure.log"
  cmake --build "$fuzz_build" -j2 --target "${fuzz_targets[@]}" \
    >"$build/fuzz-build.log" || { tail -50 "$build/fuzz-build.log"; exit 1; }
}
