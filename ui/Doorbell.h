#pragma once
// An eventfd that any thread rings to wake the thread watching it (a
// DoorbellWatch). Plain C++: a worker may hold it, ring it, and be the last
// to let it go. The thread sanitizer follows a ring to its answer, as it does
// any write to a descriptor and the read that sees it.

class Doorbell {
public:
    Doorbell();
    ~Doorbell();
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    int Fd() const { return fd_; }
    // Any thread. Rings not yet answered come as one.
    void Ring() const;
    // The watching thread, before it looks at what the rings were for.
    void Answer() const;

private:
    int fd_;
};
