# The screen codec's benchmark: zlib and libwebp are its references; the
# generated content comes from the test support sources.
if(TARGET bench_kvxcodec_bench)
  find_package(ZLIB REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KVX_WEBP REQUIRED IMPORTED_TARGET libwebp)
  target_sources(bench_kvxcodec_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/ScreenContent.cpp)
  target_include_directories(bench_kvxcodec_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bench_kvxcodec_bench PRIVATE vx_kvxcodec ZLIB::ZLIB PkgConfig::KVX_WEBP)
endif()
