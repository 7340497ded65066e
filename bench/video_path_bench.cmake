# Frames through the shared video source into a drawn video element against
# a plain convert-and-paint loop, on an X server (DISPLAY, else a private
# Xvfb: the test support's fixture).
if(TARGET bench_video_path_bench)
  target_link_libraries(bench_video_path_bench PRIVATE vx_uiengine vxm_yuv vx_test_support)
endif()
