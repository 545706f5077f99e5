# The libraries of the Windows build. Everything the bridge uses is header-only
# there (Boost.Asio and Beast, nlohmann::json, CLI11, spdlog and fmt in their
# header-only modes), so Debian's own headers serve both builds. They are not
# put on the include path as /usr/include, which would shadow mingw's C
# library: the build tree gets a folder of links to just these headers.
set(host_headers ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(folder boost nlohmann spdlog fmt CLI)
  if(NOT IS_DIRECTORY /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${host_headers}/${folder} SYMBOLIC)
endforeach()

function(spokewire_header_library target)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${host_headers})
endfunction()

spokewire_header_library(Boost::headers)
# Windows 10 and later; Asio needs Winsock and the extension functions of mswsock.
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
spokewire_header_library(nlohmann_json::nlohmann_json)
spokewire_header_library(CLI11::CLI11)
spokewire_header_library(spdlog::spdlog)
target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_HEADER_ONLY FMT_HEADER_ONLY)
find_package(Threads REQUIRED)

if(SPOKEWIRE_TESTS)
  # GoogleTest from the sources Debian ships with libgtest-dev (it names its
  # targets GTest::gtest and so on, as the Linux build finds them).
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# Where `make windows` unpacks the WinRT Bluetooth headers
# (scripts/fetch_winrt_headers.sh build-windows/winrt). Not on every target's
# include path: they are a newer release of mingw's own headers.
set(SPOKEWIRE_WINRT_INCLUDE ${PROJECT_BINARY_DIR}/winrt/root/usr/share/mingw-w64/include)
