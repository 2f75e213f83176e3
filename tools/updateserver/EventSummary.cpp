/*
 * Keeps per-peer tables for the current window. Note writes the first event of each kind at once
 * and only counts its repeats. EndWindow writes those counts as one line per peer, then empties
 * the tables for the next window.
 */
#include "EventSummary.h"

#include <algorithm>

namespace updateserver {

EventSummary::EventSummary(Writer write, std::string windowText, Bounds bounds)
    : write_(std::move(write)), windowText_(std::move(windowText)), bounds_(bounds) {}

void EventSummary::Note(const std::string& peer, const std::string& origin, const std::string& what) {
    auto found = peers_.find(peer);
    if (found == peers_.end()) {
        // A new peer beyond the bound is not stored; its event only adds to the window's count of
        // further peer events.
        if (peers_.size() >= bounds_.peers) {
            ++furtherPeerEvents_;
            return;
        }
        found = peers_.emplace(peer, PeerEvents{}).first;
    }
    auto& events = found->second;
    const auto kind = std::find_if(events.kinds.begin(), events.kinds.end(),
                                   [&](const auto& entry) { return entry.first == what; });
    if (kind != events.kinds.end()) {
        ++kind->second;
        return;
    }
    if (events.kinds.size() >= bounds_.kindsPerPeer) {
        ++events.otherKinds;
        return;
    }
    // Stored with zero repeats, since this first event is written now; later events of the same
    // kind only raise the count.
    events.kinds.emplace_back(what, 0);
    write_(origin.empty() ? what : origin + " " + what);
}

void EventSummary::EndWindow() {
    for (const auto& [peer, events] : peers_) {
        std::string line;
        for (const auto& [what, repeats] : events.kinds) {
            if (repeats == 0) continue;
            line += (line.empty() ? "" : ", ") + std::to_string(repeats) + " more \"" + what + "\"";
        }
        if (events.otherKinds > 0)
            line += (line.empty() ? "" : ", ") + std::to_string(events.otherKinds) + " of other kinds";
        // A peer whose every event was already shown writes no summary line.
        if (line.empty()) continue;
        write_((peer.empty() ? std::string("server") : peer) + ", not shown in the last " + windowText_ + ": " + line);
    }
    if (furtherPeerEvents_ > 0)
        write_(std::to_string(furtherPeerEvents_) + " events of further peers not shown in the last " + windowText_);
    peers_.clear();
    furtherPeerEvents_ = 0;
}

}  // namespace updateserver
