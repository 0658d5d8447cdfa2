/*
 * Sends one request through a local RequestBatch and moves the first result of Finish out to the
 * caller.
 */
#include "RequestRunner.h"

#include "RequestBatch.h"

RequestResult RequestRunner::Run(DeviceLink& link, const DeviceRequest& request, std::chrono::milliseconds replyLimit,
                                 bool confirm, std::stop_token stop)
{
    RequestBatch batch(link, replyLimit);
    batch.Send(request, confirm, stop);
    return std::move(batch.Finish(stop).front());
}
