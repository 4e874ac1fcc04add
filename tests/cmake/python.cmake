# The Python module's tests: the system's Python with Debian's pytest and numpy, against the built
# module and the built renderer.
if(TARGET quorvane_python AND TARGET quorvane-render)
    add_test(NAME python_module
             COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_SOURCE_DIR}/tests/python)
    set_tests_properties(python_module PROPERTIES
        TIMEOUT 300
        ENVIRONMENT "PYTHONPATH=$<TARGET_FILE_DIR:quorvane_python>;QUORVANE_RENDER=$<TARGET_FILE:quorvane-render>;PYTHONDONTWRITEBYTECODE=1")
endif()
