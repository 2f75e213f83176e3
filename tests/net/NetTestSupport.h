// Helpers for the protocol tests: an event loop with joined threads, a scripted TCP peer, a recording session.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/thread.hpp>

#include "net/ArdenholdSession.h"
#include "net/Framing.h"

namespace nettest {

using Bytes = std::vector<std::uint8_t>;
inline constexpr net::ScrambleKey kKey{0x5A, 0xC3, 0x1E};
inline constexpr auto kWait = std::chrono::seconds(20);

// An io_context run by a few threads that are joined when the object goes.
class TestLoop {
public:
    explicit TestLoop(int threads = 3);
    ~TestLoop();
    boost::asio::io_context& Loop() { return loop_; }

private:
    boost::asio::io_context loop_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    boost::thread_group threads_;
};

// A listening socket on 127.0.0.1 (port chosen by the system) that a test drives step by step.
class ScriptedPeer {
public:
    // port 0: any free port.
    explicit ScriptedPeer(int port = 0);
    ~ScriptedPeer();
    int Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    // Waits for the session to connect; false on time-out.
    bool Accept();
    void Send(const Bytes& bytes);
    // Reads exactly count bytes; fewer when the other side closed or the time ran out.
    Bytes Receive(std::size_t count);
    // True once the other side has closed the connection (read returns end of stream).
    bool SeesEndOfStream();
    void CloseConnection();

private:
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
};

// A frame as the server sends it: opcode, then the payload unscrambled.
Bytes ServerFrame(std::uint8_t opcode, const Bytes& payload);
Bytes Concat(const Bytes& a, const Bytes& b);

// Records every notification as text: "connected", "closed", "connect-failed", "packet <op> <hex payload>".
class RecordingSession : public net::ArdenholdSession {
public:
    static std::shared_ptr<RecordingSession> Create(boost::asio::io_context& loop, const std::string& host,
                                                    const std::string& port) {
        return std::shared_ptr<RecordingSession>(new RecordingSession(loop, host, port));
    }
    std::vector<std::string> Events();
    // Waits until count events were recorded; returns them.
    std::vector<std::string> WaitForEvents(std::size_t count);
    // Waits for an event equal to text.
    bool WaitFor(const std::string& text);
    bool closeOnFirstPacket = false;

protected:
    bool HandlePacket(net::Packet& packet) override;
    void HandleConnected() override { Record("connected"); }
    void HandleClosed() override { Record("closed"); }
    void HandleConnectFailed() override { Record("connect-failed"); }

private:
    RecordingSession(boost::asio::io_context& loop, const std::string& host, const std::string& port)
        : ArdenholdSession(loop, host, port, kKey) {}
    void Record(std::string event);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

std::string Hex(const Bytes& bytes);

}  // namespace nettest
