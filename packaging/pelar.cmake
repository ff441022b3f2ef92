# Run by CPack on the staged files before it packs them: strips the program as dh_strip does.
file(GLOB_RECURSE programas "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/zunvela")
foreach(programa IN LISTS programas)
    execute_process(COMMAND ${CPACK_ZUNVELA_STRIP} --remove-section=.comment --remove-section=.note
                            --strip-unneeded ${programa}
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
