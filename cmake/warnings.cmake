# Warnings are errors on our own targets only; third-party targets (imgui) keep their own flags.
function(project_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wnon-virtual-dtor
        -Woverloaded-virtual -Wimplicit-fallthrough -Werror)
    # The fuzz build uses clang, whose warnings differ from g++'s (sign changes, shadowing by
    # lambda captures, deprecations inside the standard library): the g++ build is the gate.
    if(QUARROW_FUZZ)
        target_compile_options(${target} PRIVATE -Wno-error)
    endif()
endfunction()
