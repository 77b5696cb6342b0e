# moorline_add_library(<target> [DOMAIN <translation domain>] SOURCES <file>...
#                      [PUBLIC <library>...] [PRIVATE <library>...])
#
# A static library whose headers are included by their path from the top of the tree. With DOMAIN,
# its i18n() calls are looked up in that catalog and extracted into its template.
function(moorline_add_library target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DOMAIN" "SOURCES;PUBLIC;PRIVATE")

    add_library(${target} STATIC ${arg_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${target} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})

    # Bytes become text only with their encoding spelled out; literals convert by themselves.
    target_compile_definitions(${target} PRIVATE QT_RESTRICTED_CAST_FROM_ASCII)

    if(arg_DOMAIN)
        target_compile_definitions(${target} PRIVATE TRANSLATION_DOMAIN="${arg_DOMAIN}")
        target_link_libraries(${target} PRIVATE KF5::I18n)
        set_property(GLOBAL APPEND PROPERTY MOORLINE_FOLDERS_${arg_DOMAIN} ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
endfunction()

# moorline_add_plugin(<plugin id> SOURCES <file>... [PUBLIC <library>...] [PRIVATE <library>...])
#
# A feature plugin that is compiled into the executable. The id names the target, and its prefix
# chooses the translation domain. The factory must also be listed in plugins/staticplugins.cpp.
function(moorline_add_plugin id)
    string(REGEX MATCH "^[a-z]+" family ${id})
    moorline_add_library(${id} DOMAIN ${family}-plugins ${ARGN})

    # moc embeds the metadata without naming it as a dependency, but runs again for a new definition.
    file(MD5 ${CMAKE_CURRENT_SOURCE_DIR}/metadata.json checksum)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS metadata.json)
    target_compile_definitions(${id} PRIVATE QT_STATICPLUGIN METADATA_CHECKSUM=${checksum})

    target_link_libraries(${id} PUBLIC moorline_core)
    target_link_libraries(moorline_plugins PUBLIC ${id})
endfunction()

# moorline_link_qml(<folder>)
#
# Lets the executables in a folder of the build tree find the interface as an installed one does.
function(moorline_link_qml folder)
    cmake_path(REPLACE_FILENAME folder ${MOORLINE_DATA_DIR} OUTPUT_VARIABLE data_dir)
    file(MAKE_DIRECTORY ${data_dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/app/qml ${data_dir}/qml SYMBOLIC)
endfunction()
