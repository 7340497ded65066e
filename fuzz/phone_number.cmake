# Phone numbers as users type them and the bridge reports them.
if(TARGET vx_meetingclient)
  vx_fuzz_target(phone_number_fuzz vx_meetingclient)
endif()
