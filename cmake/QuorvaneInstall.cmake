# Installation and the Debian package.
#
#   <prefix>/bin/quorvane                      launcher of the app
#   <prefix>/bin/quorvane-render               the command-line renderer (when it is built)
#   <prefix>/lib/quorvane/QuORVANE             the app itself
#   <prefix>/lib/quorvane/Assets/logo.png      found by the app beside its executable (with logo@2x.png)
#   <prefix>/lib/vst3/QuORVANE.vst3            searched by VST3 hosts
#   <prefix>/lib/lv2/QuORVANE.lv2              searched by LV2 hosts
#   <prefix>/share/applications/quorvane.desktop, <prefix>/share/icons/hicolor/.../quorvane.png
#
# Plain "lib" on purpose: hosts search /usr/lib/vst3 and /usr/lib/lv2, not a multiarch folder.

# Explicit modes throughout: built or installed under a strict umask, the files would otherwise
# reach /usr readable by root alone.
set(QUORVANE_DIR_MODE OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(QUORVANE_PROGRAM_MODE ${QUORVANE_DIR_MODE})
set(QUORVANE_DATA_MODE OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${QUORVANE_DIR_MODE})

set(QUORVANE_APP_DIR lib/quorvane)
set(QUORVANE_LOGO ${CMAKE_CURRENT_SOURCE_DIR}/Assets/logo.png)

if(EXISTS ${QUORVANE_LOGO})
    # The icon theme wants the picture filed under its real size.
    file(READ ${QUORVANE_LOGO} quorvane_png_header LIMIT 24 HEX)
    string(SUBSTRING "${quorvane_png_header}" 32 8 quorvane_png_width)
    string(SUBSTRING "${quorvane_png_header}" 40 8 quorvane_png_height)
    math(EXPR quorvane_png_width "0x${quorvane_png_width}")
    math(EXPR quorvane_png_height "0x${quorvane_png_height}")

    if(quorvane_png_width EQUAL quorvane_png_height)
        set(QUORVANE_ICON_DIR share/icons/hicolor/${quorvane_png_width}x${quorvane_png_height}/apps)
    else()
        # Not square: the icon theme has no folder for it, the plain pixmaps folder takes any size.
        set(QUORVANE_ICON_DIR share/pixmaps)
    endif()
endif()

set(quorvane_folders bin lib ${QUORVANE_APP_DIR} ${QUORVANE_APP_DIR}/Assets lib/vst3 lib/lv2 share share/applications)
if(DEFINED QUORVANE_ICON_DIR)
    string(REPLACE "/" ";" quorvane_icon_parts "${QUORVANE_ICON_DIR}")
    set(quorvane_icon_folder "")
    foreach(part IN LISTS quorvane_icon_parts)
        string(JOIN "/" quorvane_icon_folder ${quorvane_icon_folder} ${part})
        list(APPEND quorvane_folders ${quorvane_icon_folder})
    endforeach()
endif()
list(REMOVE_DUPLICATES quorvane_folders)

# Which of them are there before anything is installed, for the modes set at the end.
install(CODE "
    set(quorvane_folders_found \"\")
    foreach(folder ${quorvane_folders})
        if(EXISTS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${folder}\" OR IS_SYMLINK \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${folder}\")
            list(APPEND quorvane_folders_found \${folder})
        endif()
    endforeach()
" COMPONENT quorvane)

install(TARGETS Quorvane_Standalone RUNTIME DESTINATION ${QUORVANE_APP_DIR}
    PERMISSIONS ${QUORVANE_PROGRAM_MODE} COMPONENT quorvane)

install(PROGRAMS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/quorvane-launcher.sh
    DESTINATION bin RENAME quorvane PERMISSIONS ${QUORVANE_PROGRAM_MODE} COMPONENT quorvane)

# The bundles' own modes are whatever the build tree got; their libraries are programs, the rest data.
foreach(format VST3 LV2)
    string(TOLOWER ${format} folder)
    install(DIRECTORY $<GENEX_EVAL:$<TARGET_PROPERTY:Quorvane_${format},JUCE_PLUGIN_ARTEFACT_FILE>>
        DESTINATION lib/${folder}
        COMPONENT quorvane
        DIRECTORY_PERMISSIONS ${QUORVANE_DIR_MODE}
        FILE_PERMISSIONS ${QUORVANE_DATA_MODE}
        PATTERN "*.so" PERMISSIONS ${QUORVANE_PROGRAM_MODE})
endforeach()

install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/quorvane.desktop
    DESTINATION share/applications PERMISSIONS ${QUORVANE_DATA_MODE} COMPONENT quorvane)

if(EXISTS ${QUORVANE_LOGO})
    install(FILES ${QUORVANE_LOGO} DESTINATION ${QUORVANE_APP_DIR}/Assets PERMISSIONS ${QUORVANE_DATA_MODE} COMPONENT quorvane)

    # The logo at twice its size, for a zoomed window.
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/Assets/logo@2x.png)
        install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/Assets/logo@2x.png DESTINATION ${QUORVANE_APP_DIR}/Assets
            PERMISSIONS ${QUORVANE_DATA_MODE} COMPONENT quorvane)
    endif()

    install(FILES ${QUORVANE_LOGO} DESTINATION ${QUORVANE_ICON_DIR} RENAME quorvane.png
        PERMISSIONS ${QUORVANE_DATA_MODE} COMPONENT quorvane)
else()
    message(WARNING "Assets/logo.png is missing: the app, its desktop entry and the package go without a logo")
endif()

if(TARGET quorvane-render)
    install(TARGETS quorvane-render RUNTIME DESTINATION bin PERMISSIONS ${QUORVANE_PROGRAM_MODE} COMPONENT quorvane)
endif()

# The folders made on the way to the files are made by mkdir, which applies the installing user's
# umask whatever mode CMake asks for: under 077 only root could enter them. They are opened to all
# afterwards, adding permission bits and taking none away. Into a staging folder (DESTDIR, or the
# package's) all of them, the prefix too; elsewhere only those this install made, never a user's
# own folder such as ~/.local/share. A link is never followed: it may lead out of the prefix.
install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(staging OFF)
    if(NOT \"\$ENV{DESTDIR}\" STREQUAL \"\" OR root MATCHES \"/_CPack_Packages/\")
        set(staging ON)
    endif()
    if(staging AND NOT IS_SYMLINK \"\${root}\")
        execute_process(COMMAND chmod go+rx \"\${root}\")
    endif()
    set(linked \"\")
    foreach(folder ${quorvane_folders})
        list(FIND quorvane_folders_found \${folder} found)
        set(within_link OFF)
        foreach(link IN LISTS linked)
            string(FIND \"\${folder}/\" \"\${link}/\" at)
            if(at EQUAL 0)
                set(within_link ON)
            endif()
        endforeach()
        if(within_link OR IS_SYMLINK \"\${root}/\${folder}\")
            list(APPEND linked \${folder})
        elseif(IS_DIRECTORY \"\${root}/\${folder}\" AND (staging OR found EQUAL -1))
            execute_process(COMMAND chmod go+rx \"\${root}/\${folder}\")
        endif()
    endforeach()
" COMPONENT quorvane)

#==============================================================================
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvane Audio")
set(CPACK_PACKAGE_CONTACT "Quorvane Audio <support@quorvane.audio>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Repair for AI-generated music and separated stems: app, VST3 and LV2 plug-ins")
set(CPACK_PACKAGE_DESCRIPTION "QuORVANE repairs music made with AI generators and stems separated out of mixes. The package holds the standalone app, the VST3 and LV2 plug-ins and the command-line renderer.")
set(CPACK_PACKAGE_FILE_NAME quorvane_${PROJECT_VERSION}_amd64)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X libraries at run time, so the linker cannot see them either.
# FFmpeg's libraries are loaded at run time, for the files JUCE's readers refuse, so the package
# tools cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1, libavformat59, libavcodec59, libavutil57")
# JACK is opened at run time when a server runs, so the linker cannot see it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0, zenity")
set(CPACK_STRIP_FILES ON)
include(CPack)
