# The screen codec's benchmark: zlib and libwebp are its references; the
# generated content comes from the test support.
if(TARGET bench_kvxcodec_bench)
  find_package(ZLIB REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KVX_WEBP REQUIRED IMPORTED_TARGET libwebp)
  target_link_libraries(bench_kvxcodec_bench PRIVATE vx_test_support vx_kvxcodec ZLIB::ZLIB PkgConfig::KVX_WEBP)
endif()
