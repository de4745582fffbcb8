# The download for Windows users: the stripped program, its users' guide and the licence notices
# of everything linked into it, as quorvane-manager-<version>-win64.zip beside the build.
set(QV_PACKAGE_NAME quorvane-manager-${PROJECT_VERSION}-win64)
set(QV_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
set(QV_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/${QV_PACKAGE_NAME}.zip)
find_program(QV_STRIP x86_64-w64-mingw32-strip REQUIRED)

set(QV_QT_VERSION ${Qt6Core_VERSION})
execute_process(COMMAND dpkg-query -W -f=\${Version} qt6-base-dev
                OUTPUT_VARIABLE QV_QT_DEBIAN_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${CMAKE_SOURCE_DIR}/assets/NOTICE.txt.in ${CMAKE_BINARY_DIR}/generated/NOTICE.txt @ONLY
               NEWLINE_STYLE CRLF)
# The users' guide, in their language: UTF-8 with a byte order mark and Windows line ends, which
# Notepad shows right on every Windows 10 (older ones take a file without the mark as ANSI).
set(QV_GUIDE_NAME 使用说明.txt)
set(QV_GUIDE ${CMAKE_BINARY_DIR}/generated/${QV_GUIDE_NAME})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/user-guide.txt.in)
string(ASCII 239 187 191 _qv_bom)
file(READ ${CMAKE_SOURCE_DIR}/assets/user-guide.txt.in _qv_guide)
file(WRITE ${CMAKE_BINARY_DIR}/generated/user-guide.txt.in "${_qv_bom}${_qv_guide}")
configure_file(${CMAKE_BINARY_DIR}/generated/user-guide.txt.in ${QV_GUIDE} @ONLY NEWLINE_STYLE CRLF)

set(_qv_licenses
  ${CMAKE_BINARY_DIR}/generated/NOTICE.txt
  /usr/share/common-licenses/LGPL-3
  /usr/share/common-licenses/GPL-3
  /usr/share/common-licenses/Apache-2.0
  /usr/share/doc/mingw-w64-common/copyright
  /usr/share/doc/gcc-mingw-w64-base/copyright)
foreach(f IN LISTS _qv_licenses)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "Licence text missing: ${f}")
  endif()
endforeach()
if(NOT EXISTS ${QV_WINDOWS_QT}/licenses)
  message(FATAL_ERROR "${QV_WINDOWS_QT} holds no licences folder; run tools/qt-windows.sh again")
endif()
file(GLOB_RECURSE _qv_qt_licenses ${QV_WINDOWS_QT}/licenses/*)

add_custom_command(
  OUTPUT ${QV_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QV_PACKAGE_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_PACKAGE_DIR}/LICENSES
  COMMAND ${QV_STRIP} -o ${QV_PACKAGE_DIR}/quorvane-manager.exe $<TARGET_FILE:quorvane-manager>
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/generated/NOTICE.txt ${QV_PACKAGE_DIR}/NOTICE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${QV_GUIDE} ${QV_PACKAGE_DIR}/${QV_GUIDE_NAME}
  COMMAND ${CMAKE_COMMAND} -E copy /usr/share/common-licenses/LGPL-3 ${QV_PACKAGE_DIR}/LICENSES/LGPL-3.txt
  COMMAND ${CMAKE_COMMAND} -E copy /usr/share/common-licenses/GPL-3 ${QV_PACKAGE_DIR}/LICENSES/GPL-3.txt
  COMMAND ${CMAKE_COMMAND} -E copy /usr/share/common-licenses/Apache-2.0 ${QV_PACKAGE_DIR}/LICENSES/Apache-2.0.txt
  COMMAND ${CMAKE_COMMAND} -E copy /usr/share/doc/mingw-w64-common/copyright
          ${QV_PACKAGE_DIR}/LICENSES/mingw-w64-runtime.txt
  COMMAND ${CMAKE_COMMAND} -E copy /usr/share/doc/gcc-mingw-w64-base/copyright
          ${QV_PACKAGE_DIR}/LICENSES/gcc-runtime.txt
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${QV_WINDOWS_QT}/licenses ${QV_PACKAGE_DIR}/LICENSES/Qt
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QV_PACKAGE_ZIP}
  # A UTF-8 locale, in which the archive library stores the guide's name as UTF-8 and marks it so
  # (Explorer reads an unmarked name in the system's code page); in the C locale it fails.
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${CMAKE_COMMAND} -E chdir ${QV_PACKAGE_DIR}
          ${CMAKE_COMMAND} -E tar cf ${QV_PACKAGE_ZIP} --format=zip quorvane-manager.exe NOTICE.txt ${QV_GUIDE_NAME}
          LICENSES
  DEPENDS quorvane-manager ${_qv_licenses} ${_qv_qt_licenses} ${CMAKE_SOURCE_DIR}/assets/NOTICE.txt.in ${QV_GUIDE}
  COMMENT "Packaging ${QV_PACKAGE_NAME}.zip"
  VERBATIM)
add_custom_target(windows_package ALL DEPENDS ${QV_PACKAGE_ZIP})
