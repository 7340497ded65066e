# Chat model: the link-preview scanner, and the attachment metas and
# link-preview metadata of other chat clients.
if(TARGET vx_ucc)
  vx_fuzz_target(ucc_link_preview_fuzz vx_ucc)
  vx_fuzz_target(ucc_attachment_meta_fuzz vx_ucc)
endif()
