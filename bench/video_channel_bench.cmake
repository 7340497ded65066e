# Incoming video RTP through the video channel (SRTP opened, source
# identified, delivered) against srtp_unprotect plus the media layer's
# DeliverPacket of the same packets.
if(TARGET bench_video_channel_bench)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_CHANNEL_VPX REQUIRED IMPORTED_TARGET vpx)
  target_include_directories(bench_video_channel_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_video_channel_bench PRIVATE vx_voip vx_media_layer PkgConfig::SRTP2
                                                          PkgConfig::BENCH_CHANNEL_VPX)
endif()
