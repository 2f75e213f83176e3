// The single-instance lock: one launcher per user session; the lock goes away with the process, however it ends.
#pragma once

#include <string>

namespace platform {

class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // Takes the lock named `name` for the calling user. Returns an empty lock (held() false)
    // when another live process holds it. Waits up to waitMs for it to be released.
    static InstanceLock Acquire(const std::string& name, int waitMs = 0);

    bool held() const noexcept { return fd_ >= 0; }
    // Where the lock lives; used by tests.
    static std::string PathFor(const std::string& name);

private:
    explicit InstanceLock(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform
