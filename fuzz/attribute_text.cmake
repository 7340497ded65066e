# Conference attribute texts: the attribute catalogue's parsers and renderers
# (the library's coverage flag serves phone_number_fuzz too).
if(TARGET vx_meetingclient)
  target_compile_options(vx_meetingclient PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(attribute_text_fuzz vx_meetingclient)
endif()
