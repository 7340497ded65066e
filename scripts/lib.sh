# Shared by the project's commands.

vx_jobs() { echo "${VX_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# Test entries at once: many of them spend much of their time waiting on a
# peer process, an X server or a timer, so two per core (at most six more
# than the cores) keep the cores busy; on two cores the ASan list takes about
# two thirds of the time it takes one entry per core.
vx_test_jobs() {
  local j; j=$(vx_jobs)
  local t=$((2 * j)); if ((t > j + 6)); then t=$((j + 6)); fi
  echo "${VX_TEST_JOBS:-$t}"
}

# vx_configure <build dir> <cmake args...>: configures once with Ninja, clang
# when present (it compiles the asio-heavy sources markedly faster) and ccache.
vx_configure() {
  local dir=$1; shift
  local cc=gcc cxx=g++
  if command -v clang++ >/dev/null; then cc=clang; cxx=clang++; fi
  if [[ ! -f $dir/build.ninja ]]; then
    cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx "$@" >/dev/null
  else
    cmake -S "$top" -B "$dir" "$@" >/dev/null
  fi
}
