# The UI engine's document tree and style-sheet rewriting.
if(TARGET vx_uiengine)
  target_compile_options(vx_uiengine PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(ui_document_fuzz vx_uiengine)
endif()
