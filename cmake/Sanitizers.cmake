if(TSL_SANITIZE_ADDRESS)
  set(_tsl_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(TSL_SANITIZE_THREAD)
  set(_tsl_san -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(_tsl_san)
  # The sanitizers' instrumentation makes GCC report uninitialised values in
  # the standard library that are not there.
  add_compile_options(${_tsl_san} -Wno-maybe-uninitialized)
  add_link_options(${_tsl_san})
endif()
