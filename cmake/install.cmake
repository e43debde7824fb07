# What `cmake --install` puts under the prefix, and the Debian package CPack makes of it:
# the helper, its manual, the protocol notes with the JSON schemas, and the two client
# libraries with their examples.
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
install(FILES ${PROJECT_SOURCE_DIR}/clients/python/tavrino_media.py DESTINATION ${TAVRINO_PYTHON_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/clients/cpp/tavrino_media.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/clients/python/examples/invert.py
        ${PROJECT_SOURCE_DIR}/clients/cpp/examples/invert.cpp
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrino-media)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_VENDOR "tavrino-media")
set(CPACK_PACKAGE_CONTACT "tavrino-media maintainers <tavrino-media@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "movie decoding and encoding helper for frame-processing programs")
set(CPACK_PACKAGE_DESCRIPTION
    "tavrino-media runs as a child process of a frame-processing program: it probes movies, decodes their pictures to a raw NV12 or P010 frame stream with a JSON header, and encodes such a stream back into an H.264 or HEVC movie with AAC sound. Includes a Python client (numpy) and a header-only C++ client.")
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
