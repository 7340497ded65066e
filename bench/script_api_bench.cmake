# The script API's crossings against Duktape's C API: the namespaces link
# the application core's stand-ins and its recorded core, as the event path's
# benchmark does (nothing here starts the core).
if(TARGET bench_script_api_bench)
  target_link_libraries(bench_script_api_bench PRIVATE vx_scriptapi vx_appui_doubles
                        vx_appcore_doubles vx_appevents_wiringdoubles vx_appevents_testcore)
endif()
