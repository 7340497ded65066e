# The zip reader of the application's unzip jobs.
if(TARGET vx_appcommon)
  target_compile_options(vx_appcommon PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(unzip_fuzz vx_appcommon)
endif()
