# The web-services facade against libcurl (one bearer GET per request).
if(TARGET bench_rest_bench)
  find_package(CURL REQUIRED)
  target_link_libraries(bench_rest_bench PRIVATE vx_webservices CURL::libcurl)
endif()
