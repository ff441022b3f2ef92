# Installing the program with its menu entry and icon, and the Debian package CPack makes of that:
#   cpack --config build/CPackConfig.cmake    (or: bash scripts/zunvela.sh paquete)
# The PNG icons are drawn from zunvela.svg once and kept in the repository, so building needs no converter.
include(GNUInstallDirs)

# From git the package takes its version and its times from the commit: every new commit installs over the
# one before (1.0+git142.gabc1234: the count keeps the order Debian compares by), and two builds of one commit
# are the same bytes. Without git (a source archive) it is the project's version and times stay as given.
set(ZUNVELA_VERSION_PAQUETE ${PROJECT_VERSION})
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE cuenta OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE sin_git ERROR_QUIET)
    if(sin_git EQUAL 0)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=8 HEAD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE CPACK_ZUNVELA_FECHA OUTPUT_STRIP_TRAILING_WHITESPACE)
        set(ZUNVELA_VERSION_PAQUETE "${PROJECT_VERSION}+git${cuenta}.g${commit}")
        # A new commit configures again, so the version never stays behind the source.
        foreach(ref HEAD logs/HEAD)
            execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path ${ref}
                            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE ruta
                            OUTPUT_STRIP_TRAILING_WHITESPACE)
            get_filename_component(ruta ${ruta} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
            if(EXISTS ${ruta})
                set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ruta})
            endif()
        endforeach()
    endif()
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/fecha.cmake)

install(TARGETS zunvela RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed there, the program keeps its data in the home folder: nothing writes under /usr, not even as root.
# Run from anywhere else (the build folder, a copied folder) it stays portable.
option(ZUNVELA_DATOS_EN_CASA "The installed program keeps its data in the home folder" ON)
if(ZUNVELA_DATOS_EN_CASA)
    target_compile_definitions(
        zunvela PRIVATE ZUNVELA_CARPETA_INSTALADA="${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zunvela.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/zunvela.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(lado 48 256)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/zunvela-${lado}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${lado}x${lado}/apps RENAME zunvela.png)
endforeach()

# What a distribution ships beside a program: licence and changelog, a manual page and the AppStream entry
# software centres list it by. The texts take the address from ZUNVELA_WEB, a placeholder until the project
# has a home.
if(UNIX AND NOT APPLE)
    set(ZUNVELA_CONTACTO "ZunVELA <hola@${ZUNVELA_WEB}>")
    # Software centres know the program by this id: it stays the same when the address changes.
    set(ZUNVELA_APPSTREAM_ID org.zunvela.zunvela)
    set(documentos ${CMAKE_BINARY_DIR}/paquete-documentos)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${documentos}/copyright @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${documentos}/changelog @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/zunvela.1.in ${documentos}/zunvela.1 @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/zunvela.metainfo.xml.in
                   ${documentos}/${ZUNVELA_APPSTREAM_ID}.metainfo.xml @ONLY)
    # Compressed the way Debian wants them: best compression, no name or time stamp inside.
    set(comprimidos)
    foreach(nombre changelog zunvela.1)
        add_custom_command(OUTPUT ${documentos}/${nombre}.gz
                           COMMAND gzip -9nkf ${documentos}/${nombre}
                           DEPENDS ${documentos}/${nombre} VERBATIM)
        list(APPEND comprimidos ${documentos}/${nombre}.gz)
    endforeach()
    add_custom_target(zunvela_documentos ALL DEPENDS ${comprimidos})

    set(ZUNVELA_DOC ${CMAKE_INSTALL_DATAROOTDIR}/doc/zunvela)
    install(FILES ${documentos}/copyright ${documentos}/changelog.gz DESTINATION ${ZUNVELA_DOC})
    install(FILES ${documentos}/zunvela.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${documentos}/${ZUNVELA_APPSTREAM_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
endif()

# A window program on Windows: no console beside it.
if(WIN32)
    set_target_properties(zunvela PROPERTIES WIN32_EXECUTABLE ON)
endif()


set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zunvela)
set(CPACK_PACKAGE_VERSION ${ZUNVELA_VERSION_PAQUETE})
set(CPACK_PACKAGE_VENDOR ZunVELA)
set(CPACK_PACKAGE_CONTACT "ZunVELA <hola@${ZUNVELA_WEB}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "gestor de contraseñas local, sin conexión, con bóveda compartida")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "ZunVELA guarda contraseñas en una bóveda cifrada con AES-256-GCM que varios\n"
       "usuarios comparten, cada uno con su propia contraseña maestra. No usa red ni\n"
       "servidor. Instalado, cada cuenta del sistema guarda sus datos en\n"
       "~/ZunVELA/datos.")
# Stripped as dh_strip does, sections a release binary does not need included.
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/pelar.cmake)
set(CPACK_ZUNVELA_STRIP ${CMAKE_STRIP})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
# The libraries from what the binary links (dpkg-shlibdeps); the fonts its texts and icons are drawn with; Qt's
# Spanish texts for its own dialogs and menus.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-color-emoji, fonts-open-sans, fonts-inconsolata, qt6-translations-l10n")
include(CPack)
