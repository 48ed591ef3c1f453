# Warnings are errors on the project's own code; Qt's headers come in as system headers.
function(vyn_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-error=deprecated-declarations)
endfunction()

# The layers of the program are shared libraries in Debug builds, which the test programs link
# once, and static libraries in the builds that users run (Release, RelWithDebInfo, MinSizeRel): the
# program then starts with four libraries less to map and without their symbol relocations, which
# the dynamic loader otherwise resolves at every start, before the status item can show.
# -DVYN_LAYERS=SHARED or STATIC chooses for any build type.
if(NOT VYN_LAYERS)
    if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
        set(VYN_LAYERS STATIC)
    else()
        set(VYN_LAYERS SHARED)
    endif()
endif()

# One layer of the program: a library whose headers are found from src/ and from its own folder
# (or INCLUDE_DIR). The build checks its #include lines against the libraries it links
# (cmake/LayerCheck.cmake).
function(vyn_add_library target)
    cmake_parse_arguments(ARG "" "INCLUDE_DIR" "" ${ARGN})
    if(NOT ARG_INCLUDE_DIR)
        set(ARG_INCLUDE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    add_library(${target} ${VYN_LAYERS})
    target_include_directories(${target} PUBLIC
        ${ARG_INCLUDE_DIR}
        ${PROJECT_SOURCE_DIR}/src)
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET default
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR})
    vyn_set_warnings(${target})
    set_property(GLOBAL APPEND PROPERTY VYN_LAYER_TARGETS ${target})
endfunction()

# VYN_UNITY_BUILD=ON (the default, and what CI builds) compiles the libraries and the test fixtures
# in batches of sources, each batch one compiler run: their headers are then parsed once per batch,
# which halves their compile time. Sources in one library must then not define file-local
# functions, constants, types or logging categories of the same name (prefix them with the file's
# subject); every build batches them as CI does, so that such a clash shows at once. GCC takes each
# source of a batch for a header and would warn about its file-local types used in its own classes
# (clang has no such warning).
# -DVYN_UNITY_BUILD=OFF compiles each source on its own (quicker rebuilds of one changed file).
option(VYN_UNITY_BUILD "Compile the libraries and the test fixtures in batches" ON)
function(vyn_unity_build target)
    if(VYN_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
        target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
endfunction()
