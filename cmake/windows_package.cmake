# The zip a rider downloads: spokewire.exe, the README and the licence texts
# of everything linked into the exe (Debian's copyright files of each).
set(package_name spokewire-${PROJECT_VERSION}-windows-x64)
set(package_dir ${PROJECT_BINARY_DIR}/package/${package_name})
set(package_zip ${PROJECT_BINARY_DIR}/${package_name}.zip)

# Folder in the zip -> the Debian package whose copyright file it is.
set(linked_in
  "boost:libboost1.81-dev"
  "nlohmann-json:nlohmann-json3-dev"
  "spdlog:libspdlog-dev"
  "fmt:libfmt-dev"
  "CLI11:libcli11-dev"
  "gcc-runtime:gcc-mingw-w64-x86-64-posix-runtime"
  "mingw-w64-runtime:mingw-w64-x86-64-dev"
)
set(copy_licences)
foreach(entry ${linked_in})
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 folder)
  list(GET parts 1 debian_package)
  set(copyright /usr/share/doc/${debian_package}/copyright)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "${copyright} is missing: run scripts/setup.sh")
  endif()
  list(APPEND copy_licences
       COMMAND ${CMAKE_COMMAND} -E make_directory ${package_dir}/licenses/${folder}
       COMMAND ${CMAKE_COMMAND} -E copy ${copyright} ${package_dir}/licenses/${folder}/copyright)
endforeach()

file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
add_custom_command(OUTPUT ${package_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${package_dir} ${package_zip}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${package_dir}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:spokewire> ${PROJECT_SOURCE_DIR}/README.md ${package_dir}
  ${copy_licences}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${package_zip} --format=zip ${package_name}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/package
  DEPENDS spokewire ${PROJECT_SOURCE_DIR}/README.md
  COMMENT "Packing ${package_name}.zip"
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${package_zip})
