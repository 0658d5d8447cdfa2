// Boost.Asio and Boost.Beast compiled once, here, rather than in every file
// that includes them: with their separate-compilation macros (set by the
// quil_beast library for every target that links it) their headers only
// declare what these two sources define.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
