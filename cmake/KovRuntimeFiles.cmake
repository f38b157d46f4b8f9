# Run-time files every program needs beside it: the ONNX Runtime libraries
# (loaded at run time, so no import library is involved) and the resource
# images in img/. They are copied at build time into each executable's own
# folder, the one $<TARGET_FILE_DIR:...> names: its runtime output folder, plus
# the configuration's subfolder under multi-config generators (bin/Release,
# bin/Debug), as well as Ninja's single bin/.

# One copy step per output folder; every executable of that folder depends
# on it. Call once, after all subdirectories have been added.
#
# A Qt without its translations (the MinGW cross build's qtbase) gets Qt's
# Simplified Chinese translation from the build machine's Qt of the same
# version; it is staged into translations/ beside the programs, where the
# program looks first.

function(kov_stage_runtime_files)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    find_file(KOV_QT_TRANSLATION qtbase_zh_CN.qm
              PATHS "${QT6_INSTALL_PREFIX}/translations" /usr/share/qt6/translations
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT KOV_QT_TRANSLATION)
      message(WARNING "qtbase_zh_CN.qm not found (Debian: qt6-translations-l10n); Qt's own texts stay English")
    endif()
  endif()
  set(dirs ${CMAKE_SOURCE_DIR})
  set(executables)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "EXECUTABLE")
        list(APPEND executables ${t})
      endif()
    endforeach()
  endwhile()

  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(staged_dirs)
  foreach(t ${executables})
    get_target_property(out ${t} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT out)
      get_target_property(out ${t} BINARY_DIR)
    endif()
    list(FIND staged_dirs "${out}" index)
    if(index EQUAL -1)
      list(APPEND staged_dirs "${out}")
      list(LENGTH staged_dirs n)
      set(step kov_runtime_files_${n})
      if(multi_config)
        set(dest "${out}/$<CONFIG>")
      else()
        set(dest "${out}")
      endif()
      set(commands COMMAND ${CMAKE_COMMAND} -E make_directory "${dest}/img")
      if(ORT_RUNTIME_FILES)
        list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ORT_RUNTIME_FILES} "${dest}")
      endif()
      if(KOV_IMAGE_FILES)
        list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KOV_IMAGE_FILES} "${dest}/img")
      endif()
      if(KOV_QT_TRANSLATION)
        list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory "${dest}/translations"
                             COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KOV_QT_TRANSLATION} "${dest}/translations")
      endif()
      add_custom_target(${step} ${commands} VERBATIM
                        COMMENT "Run-time files (ONNX Runtime, img/) into ${dest}")
    else()
      math(EXPR n "${index} + 1")
    endif()
    add_dependencies(${t} kov_runtime_files_${n})
  endforeach()
endfunction()
