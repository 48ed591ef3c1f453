# Link with mold, or else lld, when installed: both link the program and the test programs
# several times faster than the default linker.
include(CheckLinkerFlag)
foreach(linker mold lld)
    find_program(VYN_LINKER_${linker} NAMES ${linker} ld.${linker})
    if(VYN_LINKER_${linker})
        check_linker_flag(CXX -fuse-ld=${linker} VYN_HAVE_FUSE_LD_${linker})
        if(VYN_HAVE_FUSE_LD_${linker})
            add_link_options(-fuse-ld=${linker})
            break()
        endif()
    endif()
endforeach()
