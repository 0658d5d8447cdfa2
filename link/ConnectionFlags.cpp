/*
 * Lowers the flags one at a time, so another thread may see only some lowered.
 */
#include "ConnectionFlags.h"

void ConnectionFlags::LowerAll()
{
    for (Flag* flag : {&nameReady, &routingReady, &edidReady, &netReady, &nameReplied,
                       &routingReplied, &edidReplied, &netReplied, &stopRequested,
                       &initialDataDone})
        flag->Lower();
}
