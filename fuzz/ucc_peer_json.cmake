# Chat model: the JSON texts other chat clients send (notifications, metas,
# call details and states, profiles).
if(TARGET vx_ucc)
  vx_fuzz_target(ucc_peer_json_fuzz vx_ucc)
endif()
