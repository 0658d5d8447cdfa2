/*
 * Wraps an eventfd counter: a ring adds one, and an answer reads the total and sets it back to
 * zero, so three rings before an answer are taken in one read. The object owns the descriptor and
 * closes it.
 */
#include "Doorbell.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

Doorbell::Doorbell() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

Doorbell::~Doorbell()
{
    close(fd_);
}

void Doorbell::Ring() const
{
    const std::uint64_t one = 1;
    // Only a full counter refuses, and then a ring is pending anyway.
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

void Doorbell::Answer() const
{
    std::uint64_t rings = 0;
    // The descriptor does not block, so answering with no ring pending returns at once.
    [[maybe_unused]] const ssize_t read = ::read(fd_, &rings, sizeof rings);
}
