# Frames through the shared video source into a drawn video element against
# a plain convert-and-paint loop, on an X server (DISPLAY).
if(TARGET bench_video_path_bench)
  target_link_libraries(bench_video_path_bench PRIVATE vx_uiengine vxm_yuv)
endif()
