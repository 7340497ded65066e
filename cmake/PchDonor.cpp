// The object that builds a shared precompiled header (vx_lib_pch and
// vx_test_pch, see vx_pch_donor in cmake/vx.cmake); it holds no code.
