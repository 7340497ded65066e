# Item record sequences fed to a host painter.
if(TARGET vx_vistrel)
  target_compile_options(vx_vistrel PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(whiteboard_fuzz vx_vistrel)
endif()
