# Install rules and packages.
#
# Linux (cpack -G DEB, cpack -G TGZ): the programs, ONNX Runtime and img/ sit
# together in lib/kov-ocr/, since the programs look for the runtime library
# and the images beside their executable; bin/ holds relative links to the two
# programs, share/ the desktop entry and the icon. The distribution's
# libraries are dependencies of the .deb, not copies. Nothing refers to the
# build folder: no RPATH is needed, as every linked library is a system one.
#
# Windows (cpack -G WIX, cpack -G ZIP): bin/ holds the programs, every DLL
# they import (through the runtime dependency set and Qt's deploy script),
# the Qt plug-ins and translations, ONNX Runtime and the app-local Visual C++
# runtime.

include(GNUInstallDirs)

set(KOV_SHIPPED_PROGRAMS)
foreach(prog KOV-OCR KOV-OCR-console kov-ocr)
  if(TARGET ${prog})
    list(APPEND KOV_SHIPPED_PROGRAMS ${prog})
  endif()
endforeach()

if(WIN32)
  set(KOV_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(KOV_INSTALL_PROGRAM_DIR lib/kov-ocr)
endif()

# ---- the programs and their run-time files ----
if(WIN32)
  # Windows' file names ignore case: the console tool cannot be kov-ocr.exe
  # beside KOV-OCR.exe (one would replace the other), so it is installed as
  # kov-ocr-cli.exe. Its DLLs are among the desktop program's.
  set(kov_windows_programs ${KOV_SHIPPED_PROGRAMS})
  list(REMOVE_ITEM kov_windows_programs kov-ocr)
  install(TARGETS ${kov_windows_programs}
          RUNTIME_DEPENDENCY_SET kov_runtime_dependencies
          RUNTIME DESTINATION ${KOV_INSTALL_PROGRAM_DIR})
  if(TARGET kov-ocr)
    install(PROGRAMS $<TARGET_FILE:kov-ocr> DESTINATION ${KOV_INSTALL_PROGRAM_DIR} RENAME kov-ocr-cli.exe)
  endif()
  # Every DLL the programs import, found where vcpkg installed it (or, in the
  # MinGW cross build, in the cross-built prefix and MinGW's own folders); the
  # system's own DLLs stay out.
  set(kov_dependency_dirs)
  if(DEFINED VCPKG_INSTALLED_DIR AND DEFINED VCPKG_TARGET_TRIPLET)
    list(APPEND kov_dependency_dirs ${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin)
  endif()
  if(KOV_WINDOWS_DEPS)
    list(APPEND kov_dependency_dirs ${KOV_WINDOWS_DEPS}/bin)
    if(CMAKE_HOST_UNIX)
      # The dependency walk looks DLLs up by their lower-case names, which a
      # case-sensitive file system does not find (Qt6Core.dll): a folder of
      # lower-case hard links (copies where links cannot be made) serves it.
      set(kov_lower_dlls ${CMAKE_BINARY_DIR}/dll-lower-case)
      file(MAKE_DIRECTORY ${kov_lower_dlls})
      file(GLOB kov_prefix_dlls ${KOV_WINDOWS_DEPS}/bin/*.dll)
      foreach(dll ${kov_prefix_dlls})
        get_filename_component(name ${dll} NAME)
        string(TOLOWER ${name} lower)
        if(NOT name STREQUAL lower AND NOT EXISTS ${kov_lower_dlls}/${lower})
          file(CREATE_LINK ${dll} ${kov_lower_dlls}/${lower} COPY_ON_ERROR)
        endif()
      endforeach()
      list(APPEND kov_dependency_dirs ${kov_lower_dlls})
    endif()
  endif()
  list(APPEND kov_dependency_dirs ${KOV_MINGW_RUNTIME_DIRS})
  set(kov_system_dlls)
  if(CMAKE_CROSSCOMPILING)
    # Built elsewhere than on Windows, the system's DLLs are nowhere to be
    # found: they are named instead (lower case, as the names are compared).
    set(kov_system_dlls "^(advapi32|authz|bcrypt|cfgmgr32|comctl32|comdlg32|crypt32|d2d1|d3d11|d3d12|d3d9|dbghelp|dnsapi|dwmapi|dwrite|dxgi|gdi32|imm32|iphlpapi|kernel32|mpr|msvcrt|ncrypt|netapi32|normaliz|ntdll|ole32|oleacc|oleaut32|opengl32|rpcrt4|secur32|setupapi|shcore|shell32|shlwapi|user32|userenv|uxtheme|version|winhttp|winmm|winspool\\.drv|wintrust|wldap32|ws2_32|wtsapi32)(\\.dll)?$")
  endif()
  install(RUNTIME_DEPENDENCY_SET kov_runtime_dependencies
          PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-" ${kov_system_dlls}
          POST_EXCLUDE_REGEXES "^[A-Za-z]:[\\\\/][Ww][Ii][Nn][Dd][Oo][Ww][Ss][\\\\/]"
          DIRECTORIES ${kov_dependency_dirs}
          RUNTIME DESTINATION ${KOV_INSTALL_PROGRAM_DIR})
  if(Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
    # Qt's deploy script runs the deployment tool on the installed program:
    # platform, image-format and style plug-ins, the translations (among them
    # qtbase_zh_CN.qm) and qt.conf. The compiler runtime comes from CMake below.
    qt_generate_deploy_app_script(TARGET KOV-OCR OUTPUT_SCRIPT kov_qt_deploy_script
                                  NO_COMPILER_RUNTIME NO_UNSUPPORTED_PLATFORM_ERROR)
    install(SCRIPT ${kov_qt_deploy_script})
  else()
    # Qt before 6.5 (the MinGW cross build's) has no deploy script: the
    # plug-ins the program loads go beside it as the deployment tool lays
    # them out (Qt looks in the program's folder), and so does the translation.
    set(kov_qt_plugins "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
    foreach(plugin platforms/qwindows.dll styles/qwindowsvistastyle.dll)
      if(NOT EXISTS "${kov_qt_plugins}/${plugin}")
        message(FATAL_ERROR "Qt plug-in ${kov_qt_plugins}/${plugin} is missing")
      endif()
      get_filename_component(kind ${plugin} DIRECTORY)
      install(FILES "${kov_qt_plugins}/${plugin}" DESTINATION ${KOV_INSTALL_PROGRAM_DIR}/${kind})
    endforeach()
    install(DIRECTORY "${kov_qt_plugins}/imageformats/" DESTINATION ${KOV_INSTALL_PROGRAM_DIR}/imageformats
            FILES_MATCHING PATTERN "*.dll")
    if(KOV_QT_TRANSLATION)
      install(FILES ${KOV_QT_TRANSLATION} DESTINATION ${KOV_INSTALL_PROGRAM_DIR}/translations)
    endif()
  endif()
  if(MSVC)
    # The Visual C++ runtime, app-local, so no redistributable is needed.
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${KOV_INSTALL_PROGRAM_DIR})
    set(CMAKE_INSTALL_UCRT_LIBRARIES FALSE)
    include(InstallRequiredSystemLibraries)
  endif()
else()
  install(TARGETS ${KOV_SHIPPED_PROGRAMS} RUNTIME DESTINATION ${KOV_INSTALL_PROGRAM_DIR})
  # Links in bin/ to the programs; the programs resolve their own folder
  # through /proc/self/exe, so they still find their files beside them.
  set(kov_links ${CMAKE_BINARY_DIR}/install-links)
  file(MAKE_DIRECTORY ${kov_links})
  foreach(prog ${KOV_SHIPPED_PROGRAMS})
    file(CREATE_LINK ../${KOV_INSTALL_PROGRAM_DIR}/${prog} ${kov_links}/${prog} SYMBOLIC)
    install(FILES ${kov_links}/${prog} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
endif()
if(ORT_RUNTIME_FILES)
  install(FILES ${ORT_RUNTIME_FILES} DESTINATION ${KOV_INSTALL_PROGRAM_DIR})
endif()
if(KOV_IMAGE_FILES)
  install(FILES ${KOV_IMAGE_FILES} DESTINATION ${KOV_INSTALL_PROGRAM_DIR}/img)
endif()

# ---- desktop integration and notices ----
set(kov_packaging ${CMAKE_SOURCE_DIR}/packaging)
if(WIN32)
  install(FILES ${ONNXRUNTIME_ROOT}/LICENSE DESTINATION . RENAME ONNXRUNTIME-LICENSE.txt OPTIONAL)
else()
  install(FILES ${kov_packaging}/linux/kov-ocr.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/img/1.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
          RENAME kov-ocr.png)
  install(FILES ${kov_packaging}/linux/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kov-ocr)
  # The prebuilt ONNX Runtime carries its own curl and mbedtls; see the file.
  install(FILES ${kov_packaging}/linux/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME kov-ocr)
  # Debian wants the changelog and the manual pages compressed at the highest
  # level, without a time stamp (gzip -n), so the package is reproducible.
  find_program(KOV_GZIP gzip REQUIRED)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
  foreach(entry "changelog.Debian|${CMAKE_INSTALL_DATADIR}/doc/kov-ocr"
                "KOV-OCR.1|${CMAKE_INSTALL_MANDIR}/man1" "kov-ocr.1|${CMAKE_INSTALL_MANDIR}/man1")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 destination)
    set(packed ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
    execute_process(COMMAND ${KOV_GZIP} -9n -c ${kov_packaging}/linux/${name}
                    OUTPUT_FILE ${packed} COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${packed} DESTINATION ${destination})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kov_packaging}/linux/${name})
  endforeach()
endif()

# ---- CPack ----
set(CPACK_PACKAGE_NAME kov-ocr)
set(CPACK_PACKAGE_VENDOR "KOV工作室")
set(CPACK_PACKAGE_CONTACT "KOV工作室 <kov-ocr@kov-ocr.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KOV 桌面 OCR: offline text recognition for images and PDF pages")
set(CPACK_PACKAGE_DESCRIPTION
    "Reads printed text out of images (PNG, JPEG, BMP, GIF, TIFF, WebP) and PDF\npages on the local machine, with a PP-OCR pipeline on ONNX Runtime. Includes\nthe desktop program KOV-OCR and the console tool kov-ocr.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "KOV-OCR")
set(CPACK_PACKAGE_EXECUTABLES "KOV-OCR" "KOV 桌面 OCR")
set(CPACK_RESOURCE_FILE_LICENSE ${kov_packaging}/license.txt)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

if(WIN32)
  # A per-user MSI (no administrator rights, installed under LOCALAPPDATA\Programs,
  # Start-menu entry, uninstall through the system's app list) and a zip.
  # The per-user install scope needs CMake 3.30 (WiX .NET tools, CPACK_WIX_VERSION) and the WiX tool (v4).
  set(CPACK_GENERATOR ZIP)
  if(MINGW)
    # The MinGW build's per-user installer is made with NSIS
    # (packaging/windows/kov-ocr.nsi, scripts/windows/package).
  elseif(CMAKE_VERSION VERSION_GREATER_EQUAL 3.30)
    list(PREPEND CPACK_GENERATOR WIX)
  else()
    message(WARNING "CMake ${CMAKE_VERSION} cannot make the per-user MSI with the WiX .NET tool (3.30 or later can); only the zip is made")
  endif()
  set(CPACK_WIX_VERSION 4)
  # perUser installs into the per-user program folder, LOCALAPPDATA\Programs
  # (KOV-OCR directly under LOCALAPPDATA is the application data folder).
  set(CPACK_WIX_INSTALL_SCOPE perUser)
  set(CPACK_WIX_UPGRADE_GUID "6F3B8C52-5E0A-4C8B-9B1E-3A7D2C4E9F10")
  set(CPACK_WIX_PRODUCT_ICON ${CMAKE_SOURCE_DIR}/img/KOV.ico)
  set(CPACK_WIX_PROGRAM_MENU_FOLDER "KOV 桌面 OCR")
  set(CPACK_WIX_CULTURES zh-CN)
  set(CPACK_PACKAGE_FILE_NAME "KOV-OCR-${PROJECT_VERSION}-win64")
else()
  set(CPACK_GENERATOR "DEB;TGZ")
  set(CPACK_PACKAGE_FILE_NAME "kov-ocr-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  # The linked libraries' packages come from dpkg-shlibdeps; plug-ins are
  # loaded by Qt at run time, so their package is named here.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
