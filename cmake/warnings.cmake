# The warnings every target of ours compiles with; third-party headers come in
# as system includes and stay quiet.
function(spokewire_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports -Wmismatched-new-delete on Asio's coroutine frames (allocated
    # and freed by the same awaitable_frame operators); a known false positive.
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
  endif()
  if(SPOKEWIRE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A library of ours: its folder's CMakeLists.txt lists its sources, and
# everything includes from src/ ("runtime/queue.hpp", "trainer/codec/ftms.hpp").
function(spokewire_library name)
  add_library(${name} STATIC)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  spokewire_warnings(${name})
endfunction()
