# The web services against libcurl (uploads, URL escaping).
if(TARGET bench_webservices_bench)
  find_package(CURL REQUIRED)
  target_link_libraries(bench_webservices_bench PRIVATE vx_webservices CURL::libcurl)
endif()
