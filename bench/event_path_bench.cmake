# The event path from an SDK delegate to a subscriber on the GLib loop,
# against g_idle_add of equivalent functions.
if(TARGET bench_event_path_bench)
  target_link_libraries(bench_event_path_bench PRIVATE vx_appevents vx_appevents_testcore
                        vx_appevents_wiringdoubles vx_appcore_doubles)
endif()
