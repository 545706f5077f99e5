# Every folder under src/ is one library whose sources are picked up by glob,
# so adding a file never needs a CMake edit.
function(spokewire_glob out dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT files)
    set(files ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(spokewire_library name dir)
  spokewire_glob(sources ${dir})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${SPOKEWIRE_WARNINGS})
endfunction()
