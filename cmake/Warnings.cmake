# Warnings are errors on the project's own code; Qt's headers come in as system headers.
function(vyn_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-error=deprecated-declarations)
endfunction()

# One layer of the program: a shared library whose headers are found from src/ and from its own folder.
function(vyn_add_library target)
    add_library(${target} SHARED)
    target_include_directories(${target} PUBLIC
        ${CMAKE_CURRENT_SOURCE_DIR}
        ${PROJECT_SOURCE_DIR}/src)
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET default
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR})
    vyn_set_warnings(${target})
endfunction()
