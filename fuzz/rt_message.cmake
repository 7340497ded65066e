# RT messages of the conference bridge into a meeting client over the VoIP
# tests' recording call line.
if(TARGET vx_meetingclient)
  vx_fuzz_target(rt_message_fuzz vx_meetingclient)
  target_link_libraries(rt_message_fuzz PRIVATE vx_voip_recording)
endif()
