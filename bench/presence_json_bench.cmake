# The presence handler's message objects against a rapidjson Writer.
if(TARGET bench_presence_json_bench)
  find_package(RapidJSON CONFIG REQUIRED)
  target_include_directories(bench_presence_json_bench SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
  target_link_libraries(bench_presence_json_bench PRIVATE vx_presence vx_appui_doubles
                        vx_appcore_doubles vx_appevents_wiringdoubles vx_appevents_testcore)
endif()
