# Shared by the project's commands.

vx_jobs() { echo "${VX_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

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
