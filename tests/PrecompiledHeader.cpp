// The one source of the tests' precompiled-header targets: CMake builds a
// target's precompiled header alongside its sources, so each needs one.
