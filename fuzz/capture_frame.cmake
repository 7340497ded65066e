# The camera buffer path of the media layer: driver sizes, bytes used, MJPEG.
if(TARGET vx_media_layer)
  vx_fuzz_target(capture_frame_fuzz vx_media_layer)
endif()
