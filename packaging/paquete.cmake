# Installing the program with its menu entry and icon, and the Debian package CPack makes of that:
#   cpack --config build/CPackConfig.cmake    (or: bash scripts/zunvela.sh paquete)
# The PNG icons are drawn from zunvela.svg once and kept in the repository, so building needs no converter.
include(GNUInstallDirs)

install(TARGETS zunvela RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zunvela.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zunvela.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(lado 48 256)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/zunvela-${lado}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${lado}x${lado}/apps RENAME zunvela.png)
endforeach()

# A window program on Windows: no console beside it.
if(WIN32)
    set_target_properties(zunvela PROPERTIES WIN32_EXECUTABLE ON)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zunvela)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ZunVELA)
set(CPACK_PACKAGE_CONTACT "ZunVELA <hola@zunvela.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "gestor de contraseñas local, sin conexión, con bóveda compartida")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "ZunVELA guarda contraseñas en una bóveda cifrada con AES-256-GCM que varios\n"
       "usuarios comparten, cada uno con su propia contraseña maestra. No usa red ni\n"
       "servidor. Instalado, cada cuenta del sistema guarda sus datos en\n"
       "~/ZunVELA/datos.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zunvela.example")
# The libraries from what the binary links (dpkg-shlibdeps); the fonts its texts and icons are drawn with; Qt's
# Spanish texts for its own dialogs and menus.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-color-emoji, fonts-open-sans, fonts-inconsolata, qt6-translations-l10n")
include(CPack)
