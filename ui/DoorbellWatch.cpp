/*
 * Ties a bell's descriptor to the event loop through a socket notifier and shares ownership of the
 * bell.
 */
#include "DoorbellWatch.h"

DoorbellWatch::DoorbellWatch(std::shared_ptr<const Doorbell> bell, std::function<void()> onRing, QObject* parent)
    : QObject(parent), bell_(std::move(bell)), onRing_(std::move(onRing)), notifier_(bell_->Fd(), QSocketNotifier::Read)
{
    connect(&notifier_, &QSocketNotifier::activated, this, [this] {
        // Answering first means a ring that arrives while the handler runs makes the descriptor
        // readable again and brings another call.
        bell_->Answer();
        onRing_();
    });
}
