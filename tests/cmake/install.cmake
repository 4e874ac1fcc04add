# Installs with `cmake --install` and through the Debian package into scratch folders, and checks
# the layout, that hosts load the installed plug-ins and that the installed app finds its logo.

if(TARGET quorvane-render)
    set(QUORVANE_HAS_RENDERER 1)
else()
    set(QUORVANE_HAS_RENDERER 0)
endif()

if(TARGET quorvane_python)
    set(QUORVANE_HAS_PYTHON 1)
else()
    set(QUORVANE_HAS_PYTHON 0)
endif()

add_test(NAME install.layout_and_package
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/check-install.sh
        ${CMAKE_BINARY_DIR} ${QUORVANE_HAS_RENDERER} $<TARGET_FILE:quorvane_host_tests> ${QUORVANE_HAS_PYTHON})
set_tests_properties(install.layout_and_package PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE LABELS timing)
