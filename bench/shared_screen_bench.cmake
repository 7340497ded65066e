# The shared screen's hand-over into a drawn video element against a plain
# copy-and-paint loop on an X server (DISPLAY, else a private Xvfb: the test
# support's fixture), and the fill's area copy against memcpy of the same
# rows. The video library's link seams come from the handlers' and core's
# doubles, as in the handlers' benchmark.
if(TARGET bench_shared_screen_bench)
  target_link_libraries(bench_shared_screen_bench PRIVATE vx_videostreams vx_uiengine
                        vx_test_support vx_meetinghandlers_doubles vx_appwindows_doubles
                        vx_appui_doubles vx_appcore_doubles vx_appevents_wiringdoubles
                        vx_appevents_testcore)
endif()
