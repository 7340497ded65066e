# The soft-phone handler's history events to a script listener against a
# direct invocation, and a dial-pad key's tone against pacat on a private
# PulseAudio: the handler over the core's stand-ins and the recorded core,
# and the test support's PulseAudio daemon and process runner.
if(TARGET bench_softphone_ui_bench)
  target_link_libraries(bench_softphone_ui_bench PRIVATE vx_test_support vx_uihandlers vx_appui_doubles
                        vx_appcore_doubles vx_appevents_wiringdoubles vx_appevents_testcore
                        Threads::Threads)
endif()
