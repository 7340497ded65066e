# The attendee handler's pre-join queue and compound flush against one
# direct script call, over the fake session (no X server: a script VM).
if(TARGET bench_meeting_handlers_bench)
  target_link_libraries(bench_meeting_handlers_bench PRIVATE vx_meetinghandlers
                        vx_meetinghandlers_doubles vx_appwindows_doubles vx_appui_doubles
                        vx_appcore_doubles vx_appevents_wiringdoubles vx_appevents_testcore)
endif()
