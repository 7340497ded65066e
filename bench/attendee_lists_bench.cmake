# The meeting window's attendee list and rooms view over the fake session
# with the real active-speaker seats (no X server, no script VM).
if(TARGET bench_attendee_lists_bench)
  target_link_libraries(bench_attendee_lists_bench PRIVATE vx_meetinghandlers
                        vx_meetinghandlers_doubles vx_appwindows_doubles vx_appui_doubles
                        vx_appcore_doubles vx_appevents_wiringdoubles vx_appevents_testcore)
endif()
