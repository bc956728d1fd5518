# Warnings are errors in project code. Apply with olkd_warnings(<target>).
function(olkd_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror -Wconversion -Wshadow
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
    # clang's -Wconversion also warns on sign changes in C++, which g++'s does not; keep
    # one set of warnings for both compilers.
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:Clang>>:-Wno-sign-conversion>)
endfunction()
