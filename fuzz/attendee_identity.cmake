# Attendee names and calling numbers as the bridge reports them.
if(TARGET vx_meetingclient)
  vx_fuzz_target(attendee_identity_fuzz vx_meetingclient)
endif()
