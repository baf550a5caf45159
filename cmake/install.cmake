# Installs convsim as a C++ library for other projects: the public headers under include/convsim/
# (their folder layout kept, so `#include "decoders/decoder_factory.h"` works as in this tree), the
# static library, a CMake package (find_package(convsim) gives the target convsim::convsim) and a
# pkg-config file (convsim.pc). Nothing of driver/, the command line, is part of the interface.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The interface: the decoders and their catalogue, the codes, the channels and the campaigns, with
# every header they include. tests/install/consumer_test.sh fails when one of them includes a
# header missing from this list.
set(CONVSIM_PUBLIC_HEADERS
  code/frame_shape.h
  code/puncturing/puncture_pattern.h
  code/convolutional_code.h
  code/receiver_channel.h
  code/gauss_channel.h
  code/crc/crc.h
  decoders/frame_decoder.h
  decoders/decoder_factory.h
  decoders/decoder_bank.h
  sim/statistics.h
  sim/campaign_settings.h
  sim/frame_source.h
  sim/batch.h
  sim/campaign.h
  sim/settings_json.h
)
set(CONVSIM_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/convsim)
set(CONVSIM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/convsim)

foreach(header IN LISTS CONVSIM_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CONVSIM_INSTALL_INCLUDEDIR}/${folder})
endforeach()

# The exported target's include directory comes from convsim_lib's INSTALL_INTERFACE.
install(TARGETS convsim_lib EXPORT convsim_targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT convsim_targets NAMESPACE convsim:: FILE convsimTargets.cmake DESTINATION ${CONVSIM_INSTALL_CMAKEDIR})

configure_package_config_file(cmake/convsimConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/convsimConfig.cmake
                              INSTALL_DESTINATION ${CONVSIM_INSTALL_CMAKEDIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/convsimConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/convsimConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/convsimConfigVersion.cmake
        DESTINATION ${CONVSIM_INSTALL_CMAKEDIR})

# convsim.pc names its directories from the prefix given at install time (cmake --install --prefix),
# so write_pkg_config.cmake writes it then, not when the build is configured.
install(CODE "
  set(CONVSIM_PC_TEMPLATE [[${CMAKE_CURRENT_SOURCE_DIR}/cmake/convsim.pc.in]])
  set(CONVSIM_PC_FILE [[${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/convsim.pc]])
  set(CONVSIM_PC_VERSION [[${PROJECT_VERSION}]])
  set(CONVSIM_PC_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
  set(CONVSIM_PC_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
  include([[${CMAKE_CURRENT_SOURCE_DIR}/cmake/write_pkg_config.cmake]])
")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/convsim.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
