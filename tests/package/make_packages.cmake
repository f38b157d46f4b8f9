# cmake -DCPACK=... -DBUILD_DIR=... -DOUT=... -P make_packages.cmake
# Makes the .deb and the .tgz of the build into OUT, replacing older ones.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -G "DEB;TGZ" -B ${OUT}
                WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${result}")
endif()
file(GLOB debs ${OUT}/*.deb)
file(GLOB tgzs ${OUT}/*.tar.gz)
list(LENGTH debs n_deb)
list(LENGTH tgzs n_tgz)
if(NOT n_deb EQUAL 1 OR NOT n_tgz EQUAL 1)
  message(FATAL_ERROR "expected one .deb and one .tar.gz in ${OUT}, got: ${debs} ${tgzs}")
endif()
# The packaging work folder is no part of the result.
file(REMOVE_RECURSE ${OUT}/_CPack_Packages)
