# VYN_SANITIZE=ON builds everything of ours (libraries, program, tests) with AddressSanitizer and
# UndefinedBehaviorSanitizer. Undefined behaviour ends the program at its first report, like a
# memory error does, so that no test can pass over one.
option(VYN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(VYN_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    # What the test programs run with. No leak of ours is suppressed; leaks inside Qt Quick are named
    # in lsan-qtquick.supp for the programs that show its windows (below). Leak
    # stacks stop at the first Qt frame (Qt is built without frame pointers);
    # ASAN_OPTIONS=fast_unwind_on_malloc=0 gives whole stacks.
    set(VYN_SANITIZER_ENVIRONMENT
        "ASAN_OPTIONS=detect_leaks=1:strict_init_order=1:check_initialization_order=1"
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    # For test programs that show Qt Quick windows: whole stacks, so that the suppressions can name
    # the two places where Qt Quick itself keeps images and textures until the end.
    set(VYN_SANITIZER_QUICK_ENVIRONMENT
        "ASAN_OPTIONS=detect_leaks=1:strict_init_order=1:check_initialization_order=1:fast_unwind_on_malloc=0"
        "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan-qtquick.supp")
endif()
