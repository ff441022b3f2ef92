# Read by CPack before it packs: the commit's time stamps the files unless the builder gave SOURCE_DATE_EPOCH.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_ZUNVELA_FECHA)
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_ZUNVELA_FECHA})
endif()
