# The cloud-storage uploader and downloader against libcurl, and the
# file-storage client against them.
if(TARGET bench_storage_bench)
  find_package(CURL REQUIRED)
  target_link_libraries(bench_storage_bench PRIVATE vx_qzv4d vx_filestorage CURL::libcurl)
endif()
