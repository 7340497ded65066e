# The media layer's video RTP readers: the VP8 payload descriptor, the
# packet buffer and frame assembler, and the RTCP video feedback.
if(TARGET vx_media_layer)
  vx_fuzz_target(vp8_payload_fuzz vx_media_layer)
  vx_fuzz_target(video_assembler_fuzz vx_media_layer)
  vx_fuzz_target(video_feedback_fuzz vx_media_layer)
endif()
