#pragma once
// A broken property stops the fuzzer like a crash, so the input is kept.

#include <cstdio>
#include <cstdlib>

inline void Check(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}
