if(VSL_SANITIZE)
  string(REPLACE ";" "," _vsl_san "${VSL_SANITIZE}")
  add_compile_options(-fsanitize=${_vsl_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_vsl_san})
endif()
# Fuzz builds instrument every library for coverage; the fuzz programs
# themselves link libFuzzer (fuzz/CMakeLists.txt).
if(VSL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
