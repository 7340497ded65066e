# The media layer's video path, with libvpx and libyuv on their own as the
# references.
if(TARGET bench_media_video_bench)
  find_package(PkgConfig REQUIRED)
  find_package(JPEG REQUIRED)
  pkg_check_modules(BENCH_VPX REQUIRED IMPORTED_TARGET vpx)
  target_include_directories(bench_media_video_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_media_video_bench PRIVATE vx_media_layer vxm_yuv PkgConfig::BENCH_VPX
                                                        JPEG::JPEG)
endif()
