# RT messages of the conference bridge into a meeting client over the VoIP
# tests' recording call line.
if(TARGET vx_meetingclient)
  vx_fuzz_target(rt_message_fuzz vx_meetingclient)
  target_sources(rt_message_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/engine/VoIP/tests/Support/Recording.cpp)
  target_include_directories(rt_message_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/engine/VoIP/tests)
endif()
