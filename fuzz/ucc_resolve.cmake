# Chat model: resolve answers and the favourites record.
if(TARGET vx_ucc)
  vx_fuzz_target(ucc_resolve_fuzz vx_ucc)
endif()
