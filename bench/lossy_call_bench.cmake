# Calls on a bad network: the media layer's audio and video paths, with a
# plain libopus loop and a fixed jitter buffer as the audio reference.
if(TARGET bench_lossy_call_bench)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_LOSSY_OPUS REQUIRED IMPORTED_TARGET opus)
  target_link_libraries(bench_lossy_call_bench PRIVATE vx_media_layer PkgConfig::BENCH_LOSSY_OPUS)
  # The audio suites' tone judge (platform/media/testing/ToneAnalysis.h).
  target_include_directories(bench_lossy_call_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
