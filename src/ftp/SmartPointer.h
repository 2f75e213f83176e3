// A reference-counted pointer whose count lives in a holder object, with copy-on-share for unshareable holders.
#pragma once

#include <atomic>
#include <cstdint>

namespace nsSmartPointer {

class RCObject {
public:
    virtual ~RCObject() = default;

    void AddReference() { refCount_.fetch_add(1, std::memory_order_relaxed); }
    // Deletes the holder when the last reference goes.
    void RemoveReference() {
        if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    void MarkUnshareable() { shareable_ = false; }
    bool IsShareable() const { return shareable_; }
    bool IsShared() const { return refCount_.load(std::memory_order_acquire) > 1; }

protected:
    RCObject() = default;
    RCObject(const RCObject&) : refCount_(0), shareable_(true) {}
    RCObject& operator=(const RCObject&) { return *this; }

private:
    // Atomic because the command table's records are shared by every client on every thread.
    std::atomic<std::int32_t> refCount_{0};
    bool shareable_ = true;
};

template <typename T>
class RCIPtr {
public:
    explicit RCIPtr(T* realPointer = nullptr) : counter_(new CountHolder) {
        counter_->pointee = realPointer;
        Init();
    }
    RCIPtr(const RCIPtr& other) : counter_(other.counter_) { Init(); }
    ~RCIPtr() { counter_->RemoveReference(); }

    RCIPtr& operator=(const RCIPtr& other) {
        if (counter_ != other.counter_) {
            counter_->RemoveReference();
            counter_ = other.counter_;
            Init();
        }
        return *this;
    }

    T* operator->() const { return counter_->pointee; }
    T& operator*() const { return *counter_->pointee; }
    T* get() const { return counter_->pointee; }
    explicit operator bool() const { return counter_->pointee != nullptr; }

    // Only for tests and diagnostics: whether another pointer shares this holder.
    bool IsShared() const { return counter_->IsShared(); }

    struct CountHolder : public RCObject {
        ~CountHolder() override { delete pointee; }
        T* pointee = nullptr;
    };

private:
    void Init() {
        if (!counter_->IsShareable()) {
            // An unshareable holder is never shared: the copy gets its own record.
            T* copy = counter_->pointee ? new T(*counter_->pointee) : nullptr;
            counter_ = new CountHolder;
            counter_->pointee = copy;
        }
        counter_->AddReference();
    }

    CountHolder* counter_;
};

}  // namespace nsSmartPointer
