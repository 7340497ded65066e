# Script calls through the UI engine's VM layer against the same calls on
# Duktape's C API.
if(TARGET bench_uiengine_bench)
  target_link_libraries(bench_uiengine_bench PRIVATE vx_uiengine)
endif()
