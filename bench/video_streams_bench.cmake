# The video streams: the media layer's send and receive paths against libvpx
# alone, and the engine's renderer against a memcpy of a 1080p picture.
if(TARGET bench_video_streams_bench)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_STREAMS_VPX REQUIRED IMPORTED_TARGET vpx)
  target_include_directories(bench_video_streams_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_video_streams_bench PRIVATE vx_voip vx_media_layer vxm_yuv
                                                          PkgConfig::BENCH_STREAMS_VPX)
endif()
