// The single-instance lock: one launcher per user session; the lock goes away with the process, however it ends.
#pragma once

#include <string>

namespace platform {

// Move-only holder: the lock is released when the holder goes (or is assigned an empty one).
class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // Takes the lock named `name` for the calling user, waiting up to waitMs for another holder to let
    // go. The result either holds the lock, or knows that another live process holds it, or could not
    // take it at all (the folder is missing or not the user's own, the file cannot be opened...).
    static InstanceLock Acquire(const std::string& name, int waitMs = 0);

    bool held() const noexcept { return fd_ >= 0; }
    // Another process of this user holds the lock: the caller is a second instance.
    bool heldByAnother() const noexcept { return heldByAnother_; }
    // Why the lock could not be taken when it is neither held here nor by another; empty otherwise.
    const std::string& problem() const noexcept { return problem_; }

    // Where the lock lives: the user's runtime folder (XDG_RUNTIME_DIR) when there is one, otherwise a
    // folder of the user's own under /tmp. Either must belong to the user and be writable by no one else.
    static std::string PathFor(const std::string& name);

private:
    explicit InstanceLock(int fd) noexcept : fd_(fd) {}
    static InstanceLock Unavailable(std::string problem);

    int fd_ = -1;
    bool heldByAnother_ = false;
    std::string problem_;
};

}  // namespace platform
