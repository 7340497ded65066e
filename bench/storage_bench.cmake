# The cloud-storage uploader and downloader against libcurl.
if(TARGET bench_storage_bench)
  find_package(CURL REQUIRED)
  target_link_libraries(bench_storage_bench PRIVATE vx_qzv4d CURL::libcurl)
endif()
