#include "net/ReceiveRing.h"

#include <algorithm>
#include <cstring>

namespace net {

ReceiveRing::ReceiveRing() : bytes_(new std::uint8_t[kCapacity]) {}

ReceiveRing::Region ReceiveRing::FreeRegion() noexcept {
    if (secondEnd_ > 0) {
        offeredAtStart_ = true;
        return {bytes_.get() + secondEnd_, mainStart_ - secondEnd_};
    }
    const std::size_t after = kCapacity - mainEnd_;
    const std::size_t before = mainStart_;
    offeredAtStart_ = before > after;
    if (offeredAtStart_) return {bytes_.get(), before};
    return {bytes_.get() + mainEnd_, after};
}

void ReceiveRing::Commit(std::size_t count) noexcept {
    if (count == 0) return;
    if (offeredAtStart_)
        secondEnd_ += count;
    else
        mainEnd_ += count;
}

void ReceiveRing::MoveToFront() noexcept {
    // [0, secondEnd_) second region, then free space, then [mainStart_, mainEnd_) main region:
    // rotating [0, mainEnd_) puts the main region first and the second region right behind it.
    std::rotate(bytes_.get(), bytes_.get() + mainStart_, bytes_.get() + mainEnd_);
    mainEnd_ = Size();
    mainStart_ = 0;
    secondEnd_ = 0;
}

std::size_t ReceiveRing::Peek(std::uint8_t* out, std::size_t count) const noexcept {
    const std::size_t fromMain = std::min(count, mainEnd_ - mainStart_);
    std::memcpy(out, bytes_.get() + mainStart_, fromMain);
    const std::size_t fromSecond = std::min(count - fromMain, secondEnd_);
    std::memcpy(out + fromMain, bytes_.get(), fromSecond);
    return fromMain + fromSecond;
}

std::size_t ReceiveRing::Read(std::uint8_t* out, std::size_t count) noexcept {
    std::size_t done = 0;
    while (done < count && Size() > 0) {
        const std::size_t take = std::min(count - done, mainEnd_ - mainStart_);
        if (out) std::memcpy(out + done, bytes_.get() + mainStart_, take);
        mainStart_ += take;
        done += take;
        if (mainStart_ == mainEnd_) {
            // The main region is used up: the second region (possibly empty) takes its place.
            mainStart_ = 0;
            mainEnd_ = secondEnd_;
            secondEnd_ = 0;
        }
    }
    return done;
}

}  // namespace net
