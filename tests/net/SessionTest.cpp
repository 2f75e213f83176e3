// The session over real loopback connections, against a scripted peer.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "NetTestSupport.h"
#include "TestSupport.h"
#include "net/UpdateMessages.h"

namespace {

using namespace nettest;
using Strings = std::vector<std::string>;

// Each test gets a fresh loop of three threads and a peer on a free loopback port. The peer is
// declared after the loop, so its sockets close before the loop's threads are joined.
class SessionTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingSession> ConnectToPeer() {
        auto session = RecordingSession::Create(loop.Loop(), "127.0.0.1", peer.PortText());
        session->Connect();
        EXPECT_TRUE(peer.Accept());
        EXPECT_TRUE(session->WaitFor("connected"));
        return session;
    }
    // No handler of the session is pending once only the test holds it.
    static bool Settled(const std::shared_ptr<RecordingSession>& session) {
        // Polls the reference count until kWait runs out, and gives false if a handler or timer
        // still holds a copy.
        return testsupport::WaitUntil([&] { return session.use_count() == 1; }, kWait);
    }

    TestLoop loop;
    ScriptedPeer peer;
};

// Opcode 1 with payload 10 06 is recorded as "packet 1 1006", because received payloads are
// delivered byte for byte as sent.
const Bytes kFrameA = ServerFrame(1, {0x10, 0x06});
// The payload of frame B is "abc" behind a 16-bit length prefix, as the byte buffer writes it.
const Bytes kFrameB = ServerFrame(2, {0x03, 0x00, 'a', 'b', 'c'});
const std::string kPacketA = "packet 1 1006";
const std::string kPacketB = "packet 2 0300616263";

TEST_F(SessionTest, SendsTheVersionAndDownloadRequestsAsTheWorkedExampleFrames) {
    auto session = ConnectToPeer();
    net::Packet version = net::MakeVersionRequest();
    session->SendPacket(version);
    // Frame: AA 55, body length 2 low byte first, opcode 01, then payload 01 XORed with the first
    // key byte 0x5A, then 55 AA.
    EXPECT_EQ(peer.Receive(8), Bytes({0xAA, 0x55, 0x02, 0x00, 0x01, 0x01 ^ 0x5A, 0x55, 0xAA}));
    // Sending scrambles the packet's own bytes and sets its opcode field.
    EXPECT_EQ(version.opcode, 1);
    EXPECT_EQ(version.Storage(), Bytes({0x01 ^ 0x5A}));

    net::Packet download = net::MakeDownloadInfoRequest(0x05FE);
    session->SendPacket(download);
    // Payload 02 FE 05 (0x05FE low byte first) is XORed with 5A, C3 and 1E in turn. The length 4
    // counts the opcode and the three payload bytes.
    EXPECT_EQ(peer.Receive(10),
              Bytes({0xAA, 0x55, 0x04, 0x00, 0x02, 0x02 ^ 0x5A, 0xFE ^ 0xC3, 0x05 ^ 0x1E, 0x55, 0xAA}));
    session->Close();
    // Close must reach the peer as an orderly end of stream.
    EXPECT_TRUE(peer.SeesEndOfStream());
}

TEST_F(SessionTest, DeliversFramesWhateverTheReadsCutThemInto) {
    auto session = ConnectToPeer();
    // Two frames in one write, both delivered in order.
    peer.Send(Concat(kFrameA, kFrameB));
    EXPECT_EQ(session->WaitForEvents(3), Strings({"connected", kPacketA, kPacketB}));

    // One frame in two parts: delivered when the last byte arrives, counted once as incomplete.
    const Bytes big = ServerFrame(3, Bytes(40, 0x77));
    peer.Send(Bytes(big.begin(), big.begin() + 20));
    // Waiting until the session has seen the partial read keeps the two halves from merging into
    // one read.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return session->PartialFrameCount() == 1; }, kWait));
    peer.Send(Bytes(big.begin() + 20, big.end()));
    EXPECT_TRUE(session->WaitFor("packet 3 " + Hex(Bytes(40, 0x77))));
    EXPECT_EQ(session->PartialFrameCount(), 1);

    // Byte by byte, a short tail included: still delivered, still counted at most once.
    for (const auto byte : kFrameB) {
        peer.Send({byte});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // pacing only, so the bytes arrive apart
    }
    EXPECT_EQ(session->WaitForEvents(5).back(), kPacketB);
    // Arrival byte by byte adds at most one more incomplete frame, however many reads it takes.
    EXPECT_LE(session->PartialFrameCount(), 2);

    // A body of just the opcode, and the largest body there is.
    peer.Send(ServerFrame(9, {}));
    // The trailing space is followed by the empty hex payload.
    EXPECT_TRUE(session->WaitFor("packet 9 "));
    // 32766 payload bytes plus the opcode make a body of 32767, the largest length accepted. A
    // length of 32768 closes the session in the bad-stream cases.
    const Bytes largest(32766, 0xE1);
    peer.Send(ServerFrame(4, largest));
    EXPECT_TRUE(session->WaitFor("packet 4 " + Hex(largest)));
    EXPECT_FALSE(session->IsClosed());
}

TEST_F(SessionTest, FramesStayIntactWhileTheRingWraps) {
    auto session = ConnectToPeer();
    std::mt19937 random(7);
    // Each frame is 30000 + 1 + 6 = 30007 bytes, so the five together carry about 150000 bytes.
    std::vector<Bytes> payloads(5, Bytes(30000));
    std::vector<Bytes> frames;
    for (auto& payload : payloads) {
        for (auto& byte : payload) byte = static_cast<std::uint8_t>(random());
        frames.push_back(ServerFrame(5, payload));
    }
    // Each write ends with the start of the next frame, so the buffered bytes never run
    // empty and the frames move through the whole ring, across its end.
    constexpr long kLead = 10;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Frame 0 is sent from its start; each later frame skips the kLead bytes that the previous
        // write already carried.
        Bytes write(frames[i].begin() + (i == 0 ? 0 : kLead), frames[i].end());
        if (i + 1 < frames.size()) write.insert(write.end(), frames[i + 1].begin(), frames[i + 1].begin() + kLead);
        peer.Send(write);
        // The connected event plus i + 1 packets make 2 + i events.
        ASSERT_EQ(session->WaitForEvents(2 + i).back(), "packet 5 " + Hex(payloads[i])) << "frame " << i;
    }
    EXPECT_FALSE(session->IsClosed());
}

// A frame that ends just past the middle of the ring, with the first bytes of a largest frame
// behind it, splits the free space into two parts that are each too small for the rest.
TEST_F(SessionTest, ALargestFrameArrivesWhenTheFreeSpaceIsSplit) {
    auto session = ConnectToPeer();
    const Bytes middle(32761, 0x71);
    const Bytes largest(32766, 0x82);
    const Bytes first = ServerFrame(7, middle);
    const Bytes second = ServerFrame(8, largest);
    // 32761 + 1 opcode = 32762 body bytes, plus 6 bytes of header, length and trailer, gives
    // 32768.
    ASSERT_EQ(first.size(), 32768u);
    // The end of the first frame and the start of the second come in one read.
    constexpr long kTail = 10;
    peer.Send(Bytes(first.begin(), first.end() - kTail));
    // Waiting here makes the last 10 bytes of the first frame arrive in a later read.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return session->PartialFrameCount() == 1; }, kWait));
    Bytes joint(first.end() - kTail, first.end());
    joint.push_back(second[0]);
    joint.push_back(second[1]);
    peer.Send(joint);
    ASSERT_TRUE(session->WaitFor("packet 7 " + Hex(middle)));
    peer.Send(Bytes(second.begin() + 2, second.end()));
    EXPECT_TRUE(session->WaitFor("packet 8 " + Hex(largest)));
    EXPECT_FALSE(session->IsClosed());
    // Exactly connected and two packets, so there is no close and no duplicate delivery.
    EXPECT_EQ(session->Events().size(), 3u);
}

TEST_F(SessionTest, BadStreamsCloseTheSessionOnceWithoutDeliveringAnything) {
    struct Case {
        const char* name;
        Bytes stream;
    };
    // A valid frame starts with AA 55, ends with 55 AA and has a body length of 1 to 32767. Each
    // case breaks one of these rules.
    const Case cases[] = {
        {"wrong header", {0xAA, 0x56, 0x02, 0x00, 0x01, 0x02, 0x55, 0xAA}},
        {"length 0", {0xAA, 0x55, 0x00, 0x00, 0x55, 0xAA, 0x00}},
        {"length 32768", {0xAA, 0x55, 0x00, 0x80, 0x01, 0x02, 0x03, 0x04}},
        {"length 65535", {0xAA, 0x55, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04}},
        {"wrong trailer", {0xAA, 0x55, 0x02, 0x00, 0x01, 0x02, 0xAA, 0x55}},
        {"trailer with only its first byte right", {0xAA, 0x55, 0x02, 0x00, 0x01, 0x02, 0x55, 0x00}},
        {"trailer with only its second byte right", {0xAA, 0x55, 0x02, 0x00, 0x01, 0x02, 0x00, 0xAA}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own peer, since each case ends with the session closed.
        ScriptedPeer badPeer;
        auto session = RecordingSession::Create(loop.Loop(), "127.0.0.1", badPeer.PortText());
        session->Connect();
        ASSERT_TRUE(badPeer.Accept());
        badPeer.Send(c.stream);
        EXPECT_EQ(session->WaitForEvents(2), Strings({"connected", "closed"}));
        EXPECT_TRUE(badPeer.SeesEndOfStream());
        EXPECT_TRUE(Settled(session));
        // Checked again after settling, so a late second close or a late delivery would show.
        EXPECT_EQ(session->Events(), Strings({"connected", "closed"}));
    }
}

TEST_F(SessionTest, PeerLeavingAfterAFrameClosesOnceAfterDelivery) {
    auto session = ConnectToPeer();
    peer.Send(kFrameA);
    // The peer closes right after the frame, and the frame must still be delivered before the
    // close.
    peer.CloseConnection();
    EXPECT_EQ(session->WaitForEvents(3), Strings({"connected", kPacketA, "closed"}));
    EXPECT_TRUE(Settled(session));
    EXPECT_EQ(session->Events().size(), 3u);
}

TEST_F(SessionTest, TheTenthIncompleteFrameOverTheSessionsLifeCloses) {
    auto session = ConnectToPeer();
    const Bytes frame = ServerFrame(6, Bytes(30, 0x66));
    const std::string packet = "packet 6 " + Hex(Bytes(30, 0x66));
    for (int i = 1; i <= 9; ++i) {
        peer.Send(Bytes(frame.begin(), frame.begin() + 10));
        // Waiting for the count shows that this read ended mid-frame before the rest is sent.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return session->PartialFrameCount() == i; }, kWait));
        peer.Send(Bytes(frame.begin() + 10, frame.end()));
        ASSERT_EQ(session->WaitForEvents(2u * i).back(), packet);
        peer.Send(kFrameA);  // complete frames in between do not reset the count
        ASSERT_EQ(session->WaitForEvents(2u * i + 1).back(), kPacketA);
        ASSERT_FALSE(session->IsClosed());
        ASSERT_EQ(session->PartialFrameCount(), i);
    }
    peer.Send(Bytes(frame.begin(), frame.begin() + 10));
    EXPECT_TRUE(session->WaitFor("closed"));
    // Bytes arriving after the close must not produce a delivery.
    peer.Send(Bytes(frame.begin() + 10, frame.end()));
    EXPECT_TRUE(Settled(session));
    EXPECT_EQ(session->Events().back(), "closed");
    // The connected event, 9 rounds of two packets, then closed.
    EXPECT_EQ(session->Events().size(), 1u + 18u + 1u);
}

TEST_F(SessionTest, ClosingFromInsideTheHandlerStopsFurtherDelivery) {
    auto session = RecordingSession::Create(loop.Loop(), "127.0.0.1", peer.PortText());
    session->closeOnFirstPacket = true;
    session->Connect();
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(session->WaitFor("connected"));
    // Both frames come in one write, yet the close in the handler stops B from being delivered
    // although its bytes are already there.
    peer.Send(Concat(kFrameA, kFrameB));
    EXPECT_EQ(session->WaitForEvents(3), Strings({"connected", kPacketA, "closed"}));
    EXPECT_TRUE(peer.SeesEndOfStream());
    EXPECT_TRUE(Settled(session));
    EXPECT_EQ(session->Events().size(), 3u);
}

TEST_F(SessionTest, SendAfterCloseIsDroppedAndCloseNotifiesOnce) {
    auto session = ConnectToPeer();
    session->Close();
    net::Packet packet = net::MakeVersionRequest();
    // A packet sent after Close is dropped, not queued.
    session->SendPacket(packet);
    // A second Close must not notify again.
    session->Close();
    EXPECT_TRUE(peer.SeesEndOfStream());  // end of stream, no frame before it
    EXPECT_TRUE(Settled(session));
    EXPECT_EQ(session->Events(), Strings({"connected", "closed"}));
}

TEST_F(SessionTest, CloseRacingAReadFailureNotifiesOnce) {
    for (int round = 0; round < 30; ++round) {
        ScriptedPeer racePeer;
        auto session = RecordingSession::Create(loop.Loop(), "127.0.0.1", racePeer.PortText());
        session->Connect();
        ASSERT_TRUE(racePeer.Accept());
        ASSERT_TRUE(session->WaitFor("connected"));
        // Close runs on a test thread while the peer's close makes the session's read fail. Either
        // may win, and only one closed event is allowed.
        std::thread closer([&] { session->Close(); });
        racePeer.CloseConnection();
        closer.join();
        ASSERT_TRUE(Settled(session));
        ASSERT_EQ(session->Events(), Strings({"connected", "closed"})) << "round " << round;
    }
}

TEST_F(SessionTest, UnreachableServerFailsOnceThenClosesOnceWithoutRetry) {
    // This session is built without retry arguments, so one failed attempt leads straight to
    // connect-failed, then closed.
    auto session = RecordingSession::Create(loop.Loop(), "127.0.0.1", std::to_string(testsupport::FreeTcpPort()));
    session->Connect();
    EXPECT_EQ(session->WaitForEvents(2), Strings({"connect-failed", "closed"}));
    // Nothing is left pending: no retry timer holds the session.
    EXPECT_TRUE(Settled(session));
    EXPECT_EQ(session->Events().size(), 2u);
}

TEST_F(SessionTest, UnresolvableHostFailsLikeAnUnreachableOne) {
    // A name under .invalid never resolves, so the failure is reported like a refused connection.
    auto session = RecordingSession::Create(loop.Loop(), "no-such-host.invalid", "15100");
    session->Connect();
    EXPECT_EQ(session->WaitForEvents(2), Strings({"connect-failed", "closed"}));
    EXPECT_TRUE(Settled(session));
}

TEST_F(SessionTest, EmptyHostFailsAtOnceWithoutClosing) {
    auto session = RecordingSession::Create(loop.Loop(), "", "15100");
    session->Connect();
    // Checked without waiting, because the failure is reported inside Connect.
    EXPECT_EQ(session->Events(), Strings({"connect-failed"}));
    EXPECT_FALSE(session->IsClosed());
    // No pending operation holds the session, and no closed event follows.
    EXPECT_EQ(session.use_count(), 1);
}

// Whatever the network sends, the session ends closed at worst.
TEST_F(SessionTest, GarbageStreamsEndInAClosedSession) {
    for (unsigned seed = 1; seed <= 25; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        Bytes stream;
        // Mix valid frames, frames with random length fields and plain noise.
        while (stream.size() < 70000) {
            switch (random() % 3) {
            // A valid frame with 0 to 49 payload bytes.
            case 0: stream = Concat(stream, ServerFrame(1, Bytes(random() % 50, 0x11))); break;
            case 1: {
                // A header with a random length, where masking the high byte to 7 bits keeps the
                // length at most 32767.
                Bytes piece{0xAA, 0x55, static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random() & 0x7F)};
                stream = Concat(stream, piece);
                break;
            }
            default:
                for (int i = random() % 200; i > 0; --i) stream.push_back(static_cast<std::uint8_t>(random()));
            }
        }
        ScriptedPeer noisyPeer;
        auto session = RecordingSession::Create(loop.Loop(), "127.0.0.1", noisyPeer.PortText());
        session->Connect();
        ASSERT_TRUE(noisyPeer.Accept());
        for (std::size_t at = 0; at < stream.size();) {
            // Pieces of 1 to 3000 bytes cut frames and noise at random points.
            const std::size_t piece = std::min<std::size_t>(stream.size() - at, 1 + random() % 3000);
            noisyPeer.Send(Bytes(stream.begin() + at, stream.begin() + at + piece));
            at += piece;
        }
        // The peer closes at the end, so even a session still waiting for bytes must end.
        noisyPeer.CloseConnection();
        ASSERT_TRUE(session->WaitFor("closed"));
        ASSERT_TRUE(Settled(session));
        const auto events = session->Events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "closed"), 1);
    }
}

// A bare session with retries, as the generic session allows.
class RetryingSession : public net::Session {
public:
    RetryingSession(boost::asio::io_context& loop, std::string port, int retries, int delayMs)
        : Session(loop, "127.0.0.1", std::move(port), retries, delayMs) {}
    std::vector<std::string> events;
    std::mutex mutex;

protected:
    void Record(const char* event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    // Only records that a body arrived.
    void OnReceive(std::uint8_t*, std::size_t) override { Record("frame"); }
    void OnConnected() override { Record("connected"); }
    void OnClosed() override { Record("closed"); }
    void OnReservedEvent() override { Record("reserved"); }
    void OnConnectFailed() override { Record("connect-failed"); }
};

TEST_F(SessionTest, RetriesUntilTheServerComesUp) {
    const int port = testsupport::FreeTcpPort();
    // 500 attempts 20 ms apart give the peer time to appear.
    auto session = std::make_shared<RetryingSession>(loop.Loop(), std::to_string(port), 500, 20);
    session->Connect();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let a few attempts fail first
    // The peer binds the same port the session keeps trying.
    ScriptedPeer late(port);
    ASSERT_TRUE(late.Accept());
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(session->mutex);
        return !session->events.empty();
    }, kWait));
    session->Close();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return session.use_count() == 1; }, kWait));
    std::lock_guard<std::mutex> lock(session->mutex);
    // Attempts that failed before the peer appeared leave no events: only connected, then closed.
    EXPECT_EQ(session->events, Strings({"connected", "closed"}));
}

TEST_F(SessionTest, GivesUpAfterTheLastRetryWithOneFailureAndOneClose) {
    constexpr int kRetries = 3;
    constexpr auto kDelay = std::chrono::milliseconds(150);
    const auto start = std::chrono::steady_clock::now();
    auto session = std::make_shared<RetryingSession>(loop.Loop(), std::to_string(testsupport::FreeTcpPort()), kRetries,
                                                     static_cast<int>(kDelay.count()));
    session->Connect();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return session.use_count() == 1; }, kWait));
    // One wait before each retry: a timer never ends early, so this holds on any machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kRetries * kDelay);
    std::lock_guard<std::mutex> lock(session->mutex);
    // After the last retry there is one connect-failed and one closed.
    EXPECT_EQ(session->events, Strings({"connect-failed", "closed"}));
}

TEST_F(SessionTest, CloseDuringTheRetryWaitEndsTheAttempts) {
    auto session = std::make_shared<RetryingSession>(loop.Loop(), std::to_string(testsupport::FreeTcpPort()), 1000, 10);
    session->Connect();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Closes while the session waits for its next attempt.
    session->Close();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return session.use_count() == 1; }, kWait));
    std::lock_guard<std::mutex> lock(session->mutex);
    // Only closed is recorded, so the failure is never reported.
    EXPECT_EQ(session->events, Strings({"closed"}));
}

}  // namespace
