# The media layer's audio path, with libopus on its own as the reference.
if(TARGET bench_media_audio_bench)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_OPUS REQUIRED IMPORTED_TARGET opus)
  target_link_libraries(bench_media_audio_bench PRIVATE vx_media_layer PkgConfig::BENCH_OPUS)
endif()
