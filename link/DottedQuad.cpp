/*
 * Gives the octets as decimal text; std::to_string widens each to int, so 10 becomes "10", not a
 * character.
 */
#include "DottedQuad.h"

std::string DottedQuad::Text(const Ipv4Octets& octets)
{
    return std::to_string(octets[0]) + '.' + std::to_string(octets[1]) + '.' + std::to_string(octets[2]) + '.'
         + std::to_string(octets[3]);
}
