// The server's log per peer and time window: the first event of each kind in full, repeats as one count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace updateserver {

// One host sending the same thing thousands of times a second must not write thousands of lines:
// within a window the first event of each kind from a peer is written as it happens, later ones
// are only counted and written as one line per peer when the window ends. The tables are bounded,
// so a flood of peers or of distinct events costs counts, not memory.
class EventSummary {
public:
    using Writer = std::function<void(const std::string&)>;

    struct Bounds {
        std::size_t peers = 4096;      // peers tracked in one window; events of further peers are only counted
        std::size_t kindsPerPeer = 8;  // distinct events written in full per peer and window
    };

    // windowText names the window in the summary lines, e.g. "60 s".
    EventSummary(Writer write, std::string windowText, Bounds bounds);
    EventSummary(Writer write, std::string windowText) : EventSummary(std::move(write), std::move(windowText), Bounds{}) {}

    // peer: what the event is counted under (an address; empty for the server's own events);
    // origin: what the full line starts with (e.g. the address with the port); what: the event.
    void Note(const std::string& peer, const std::string& origin, const std::string& what);

    // Writes one line per peer with events not shown, and starts a new window.
    void EndWindow();

private:
    struct PeerEvents {
        std::vector<std::pair<std::string, std::uint64_t>> kinds;  // event, repeats not shown
        std::uint64_t otherKinds = 0;  // events beyond kindsPerPeer distinct ones
    };

    Writer write_;
    std::string windowText_;
    Bounds bounds_;
    std::map<std::string, PeerEvents> peers_;
    std::uint64_t furtherPeerEvents_ = 0;
};

}  // namespace updateserver
