# What `cmake --install` puts under the prefix, and the Debian package CPack makes of it:
# the helper, its manual, the protocol notes with the JSON schemas and the segment
# recipes, and the Python and C++ client libraries with their examples.
include(GNUInstallDirs)

# Debian's python3 looks for system modules in lib/python3/dist-packages under /usr;
# under another prefix the module may need PYTHONPATH.
set(TAVRINO_PYTHON_DIR "lib/python3/dist-packages" CACHE STRING
    "Where the Python client is installed, relative to the prefix")

install(TARGETS tavrino-media RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/tavrino-media.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
    FILES_MATCHING PATTERN "*.md" PATTERN "*.json")
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# segments.md links to its two scripts, which run from there.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/docs/segments.sh ${PROJECT_SOURCE_DIR}/docs/segments_dask.py
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README links to docs/<name>; installed, the docs lie beside it, so docs/ is a link
# to the folder itself and every link of the README still leads somewhere.
install(CODE "file(CREATE_LINK . \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/docs\" SYMBOLIC)")
install(FILES ${PROJECT_SOURCE_DIR}/clients/python/tavrino_media.py DESTINATION ${TAVRINO_PYTHON_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/clients/cpp/tavrino_media.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/clients/python/examples/invert.py
        ${PROJECT_SOURCE_DIR}/clients/cpp/examples/invert.cpp
        ${PROJECT_SOURCE_DIR}/clients/node/examples/invert.js
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The C++ client as a CMake package (find_package(tavrino_media), target
# tavrino_media::client) and a pkg-config module. It is only a header, so both live under
# share/ and serve every architecture; both find the prefix from where they lie, so the
# tree can be installed anywhere.
set(TAVRINO_CLIENT_VERSION 1.0.0)
set(TAVRINO_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_DATADIR}/cmake/tavrino_media)
add_library(tavrino_client INTERFACE)
set_target_properties(tavrino_client PROPERTIES EXPORT_NAME client)
target_include_directories(tavrino_client INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/clients/cpp>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(tavrino_client INTERFACE nlohmann_json::nlohmann_json Threads::Threads)
target_compile_features(tavrino_client INTERFACE cxx_std_20)
install(TARGETS tavrino_client EXPORT tavrino_media_targets)
install(EXPORT tavrino_media_targets NAMESPACE tavrino_media:: FILE tavrino_media-targets.cmake
    DESTINATION ${TAVRINO_CMAKE_PACKAGE_DIR})
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tavrino_media-config-version.cmake
    VERSION ${TAVRINO_CLIENT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
configure_file(${PROJECT_SOURCE_DIR}/cmake/tavrino_media-config.cmake.in
    ${PROJECT_BINARY_DIR}/tavrino_media-config.cmake COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/tavrino_media.pc.in ${PROJECT_BINARY_DIR}/tavrino_media.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tavrino_media-config.cmake
        ${PROJECT_BINARY_DIR}/tavrino_media-config-version.cmake
    DESTINATION ${TAVRINO_CMAKE_PACKAGE_DIR})
install(FILES ${PROJECT_BINARY_DIR}/tavrino_media.pc DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrino-media)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_VENDOR "tavrino-media")
set(CPACK_PACKAGE_CONTACT "tavrino-media maintainers <tavrino-media@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "movie decoding and encoding helper for frame-processing programs")
set(CPACK_PACKAGE_DESCRIPTION
    "tavrino-media runs as a child process of a frame-processing program: it probes movies, decodes their pictures to a raw frame stream with a JSON header (NV12 by default; P010, RGB, planar YUV, gray and float RGB on request, scaled and turned upright if asked), and encodes such a stream back into an H.264, HEVC, AV1, VP9, ProRes or FFV1 movie in MP4, MOV, WebM or Matroska, with AAC or Opus sound from a WAV file or the source movie's own tracks, subtitles, chapters, tags and orientation. Includes the Python client (numpy) and the header-only C++ client, with the examples of these and of the Node.js client, which is packed from the source tree.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The FFmpeg libraries (and through them libx264 and libx265) come from the binary's
# own links, versioned as the distribution's shlibs files say.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nlohmann-json3-dev")
include(CPack)
