# cmake --install of the native build, in the layout of the .deb: lib/, bin/, include/torvane/,
# lib/cmake/Torvane/, lib/pkgconfig/, share/man/man1/, share/doc/torvane/ (examples/ in it).
include(CMakePackageConfigHelpers)

# The date of this release's entry in CHANGELOG.md, for the Debian changelog.
set(TORVANE_RELEASE_DATE "Fri, 18 Dec 2026 12:00:00 +0000")

set(packaging_dir ${CMAKE_SOURCE_DIR}/packaging)
set(config_dir lib/cmake/Torvane)

set_target_properties(torvane_headers PROPERTIES EXPORT_NAME headers)
install(TARGETS torvane torvane_headers EXPORT TorvaneTargets LIBRARY DESTINATION lib)
install(TARGETS torvane-scan torvane-sim torvane-line RUNTIME DESTINATION bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/torvane DESTINATION include
    FILES_MATCHING PATTERN "*.h")
install(FILES ${CMAKE_BINARY_DIR}/include/torvane/version.h DESTINATION include/torvane)

install(EXPORT TorvaneTargets NAMESPACE Torvane:: DESTINATION ${config_dir})
configure_package_config_file(${packaging_dir}/TorvaneConfig.cmake.in
    ${CMAKE_BINARY_DIR}/TorvaneConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TorvaneConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TorvaneConfig.cmake ${CMAKE_BINARY_DIR}/TorvaneConfigVersion.cmake
    DESTINATION ${config_dir})
# torvane.pc names the prefix it is installed under, so it is written at install time.
install(CODE "
    set(PROJECT_VERSION ${PROJECT_VERSION})
    set(PROJECT_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
    set(TORVANE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(${packaging_dir}/torvane.pc.in ${CMAKE_BINARY_DIR}/pc/torvane.pc @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/pc/torvane.pc DESTINATION lib/pkgconfig)

# Man pages from each tool's --help and --version.
find_program(TORVANE_HELP2MAN help2man)
set(man_dir ${CMAKE_BINARY_DIR}/man)
set(man_pages)
if(TORVANE_HELP2MAN)
    set(names
        "torvane-scan=drive the Torvane module as a host does and show the tags it reads"
        "torvane-sim=Modbus RTU slave simulator on a new pty or a serial device"
        "torvane-line=paced virtual serial line between two ptys, with fault injection")
    foreach(entry IN LISTS names)
        string(REGEX REPLACE "=.*" "" tool "${entry}")
        string(REGEX REPLACE "^[^=]*=" "" name "${entry}")
        # Sections beyond --help (ENVIRONMENT) from packaging/<tool>.h2m, when there is one.
        set(include_file ${packaging_dir}/${tool}.h2m)
        set(include_args)
        set(include_file_dep)
        if(EXISTS ${include_file})
            set(include_args --include=${include_file})
            set(include_file_dep ${include_file})
        endif()
        # A UTF-8 locale keeps the µ of the help texts.
        add_custom_command(OUTPUT ${man_dir}/${tool}.1.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
            COMMAND ${TORVANE_HELP2MAN} --no-info --locale=C.UTF-8 --section=1 --name=${name}
                    ${include_args}
                    --output=${man_dir}/${tool}.1 $<TARGET_FILE:${tool}>
            COMMAND gzip -9nf ${man_dir}/${tool}.1
            DEPENDS ${tool} ${include_file_dep}
            VERBATIM)
        list(APPEND man_pages ${man_dir}/${tool}.1.gz)
    endforeach()
else()
    message(STATUS "help2man not found: no man pages")
endif()

# The Debian changelog, compressed as Debian keeps it.
configure_file(${packaging_dir}/changelog.Debian.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/changelog
    VERBATIM)
# The library page, written by hand from the header's comments.
add_custom_command(OUTPUT ${man_dir}/torvane.3.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    COMMAND gzip -9nc ${packaging_dir}/torvane.3 > ${man_dir}/torvane.3.gz
    DEPENDS ${packaging_dir}/torvane.3)
add_custom_target(torvane_docs ALL
    DEPENDS ${man_pages} ${man_dir}/torvane.3.gz ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${man_dir}/torvane.3.gz DESTINATION share/man/man3)

install(FILES ${man_pages} DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/examples/CMakeLists.txt ${CMAKE_SOURCE_DIR}/examples/read_tags.cpp
    DESTINATION share/doc/torvane/examples)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/CHANGELOG.md
    ${CMAKE_SOURCE_DIR}/LICENSE ${packaging_dir}/copyright ${CMAKE_BINARY_DIR}/changelog.gz
    DESTINATION share/doc/torvane)
