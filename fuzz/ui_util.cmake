# The script handlers' text utilities: linkifier, converters, meeting ids.
if(TARGET vx_appui)
  target_compile_options(vx_appui PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(ui_util_fuzz vx_appui vx_fuzz_tray_seam)
endif()
