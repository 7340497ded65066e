# The UI archive reader (its library's coverage flags are set in ui_json.cmake).
if(TARGET vx_uivalue)
  vx_fuzz_target(ui_archive_fuzz vx_uivalue)
endif()
