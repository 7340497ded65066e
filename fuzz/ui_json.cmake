# The JSON-literal reader and writer of the UI value layer.
if(TARGET vx_uivalue)
  target_compile_options(vx_uivalue PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(ui_json_fuzz vx_uivalue)
endif()
