# VYN_FUZZ=ON builds the fuzz targets of test/fuzz: libFuzzer programs that feed what a server, a
# peer process or a file may send to the parsers that read it. It needs clang (CC=clang
# CXX=clang++) and a build folder of its own; scripts/fuzz.sh configures, builds and runs them. All
# of our code is then built with coverage for libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer; undefined behaviour ends the run like a memory error does.
option(VYN_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(VYN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VYN_FUZZ=ON needs clang: configure with CC=clang CXX=clang++")
    endif()
    if(VYN_SANITIZE)
        message(FATAL_ERROR "VYN_FUZZ=ON sanitizes already; leave VYN_SANITIZE off")
    endif()
    # -O1: several times the executions per second of an unoptimised build, stacks still readable.
    add_compile_options(-O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
