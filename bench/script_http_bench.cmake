# Script HTTP requests and the UI engine's http loads against libcurl.
if(TARGET bench_script_http_bench)
  find_package(CURL REQUIRED)
  target_link_libraries(bench_script_http_bench PRIVATE vx_appcore vx_uiengine CURL::libcurl)
endif()
