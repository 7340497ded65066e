# Web-service answer bodies: result entities and their log masking.
if(TARGET vx_webservices)
  target_compile_options(vx_webservices PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(web_body_fuzz vx_webservices)
endif()
