# The UI value layer against rapidjson's UTF-16 DOM.
if(TARGET bench_ui_value_bench)
  find_package(RapidJSON CONFIG REQUIRED)
  target_include_directories(bench_ui_value_bench SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
  target_link_libraries(bench_ui_value_bench PRIVATE vx_uivalue)
endif()
