# The soft-phone handler's history events to a script listener against a
# direct invocation, and a dial-pad key's tone against pacat on a private
# PulseAudio: the handler over the core's stand-ins and the recorded core,
# and the test fixtures' PulseAudio daemon and process runner compiled in.
if(TARGET bench_softphone_ui_bench)
  target_sources(bench_softphone_ui_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/PulseAudio.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/Process.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/ScopedEnv.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/TempDir.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/Wait.cpp)
  target_include_directories(bench_softphone_ui_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bench_softphone_ui_bench PRIVATE vx_uihandlers vx_appui_doubles
                        vx_appcore_doubles vx_appevents_wiringdoubles vx_appevents_testcore
                        Threads::Threads)
endif()
