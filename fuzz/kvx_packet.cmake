# Screen-sharing control packets as another meeting client sends them.
if(TARGET vx_meetingclient)
  vx_fuzz_target(kvx_packet_fuzz vx_meetingclient)
endif()
