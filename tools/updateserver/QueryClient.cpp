/*
 * Connects to the update server as a launcher would and asks for its version. Given an older
 * client version, it also asks for the patch list, and it prints what it learns. The session's
 * callbacks run on the loop thread and only push events into a locked queue. RunQuery, on the
 * calling thread, takes the events out one at a time with Next, and each wait is bounded by the
 * request's patience.
 */
#include "QueryClient.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "net/ArdenholdSession.h"
#include "net/UpdateMessages.h"

namespace updateserver {

namespace {

// The launcher's frames and messages over its own session class; unlike the launcher's session it
// also tells when the server closed the connection, which is how the server says "no patch list".
class QuerySession : public net::ArdenholdSession {
public:
    QuerySession(boost::asio::io_context& loop, const QueryRequest& request)
        : ArdenholdSession(loop, request.host, request.port, request.key) {}

    enum class Event { kConnected, kUnavailable, kClosed, kMessage };

    // The next event within `patience`; nothing when none came.
    std::optional<std::pair<Event, net::Packet>> Next(std::chrono::seconds patience) {
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for with a predicate returns false only when the queue is still empty after the
        // whole patience, and that becomes no event.
        if (!changed_.wait_for(lock, patience, [&] { return !events_.empty(); })) return std::nullopt;
        auto event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

    // Ask only hands the packet to SendPacket; the answer arrives later as a kMessage event.
    void Ask(net::Packet packet) { SendPacket(packet); }

protected:
    bool HandlePacket(net::Packet& packet) override {
        Add(Event::kMessage, packet);
        return true;
    }
    void HandleConnected() override { Add(Event::kConnected); }
    void HandleClosed() override { Add(Event::kClosed); }
    void HandleConnectFailed() override { Add(Event::kUnavailable); }

private:
    // Called from the loop thread; notifying under the lock wakes a Next that is waiting on the
    // calling thread.
    void Add(Event event, net::Packet packet = {}) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.emplace_back(event, std::move(packet));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<Event, net::Packet>> events_;
};

// The event loop of the session on a thread of its own, stopped and joined on every way out.
class LoopThread {
public:
    // The work guard keeps run() from returning while nothing is pending yet, since the thread
    // starts before Connect posts any work; loop_ is declared first, so it exists before the
    // thread runs it.
    LoopThread() : work_(boost::asio::make_work_guard(loop_)), thread_([this] { loop_.run(); }) {}
    ~LoopThread() {
        // Dropping the guard and stopping the loop make run() return, so the join cannot hang even
        // with operations still pending.
        work_.reset();
        loop_.stop();
        thread_.join();
    }
    boost::asio::io_context& loop() { return loop_; }

private:
    boost::asio::io_context loop_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

// Waits for a message with the given opcode; says what happened instead, when it did not come.
std::optional<net::Packet> WaitForAnswer(QuerySession& session, std::uint8_t opcode, const QueryRequest& request,
                                         const std::string& question, std::ostream& err) {
    for (;;) {
        const auto event = session.Next(request.patience);
        if (!event) {
            err << "no answer to the " << question << " within " << request.patience.count() << " s\n";
            return std::nullopt;
        }
        switch (event->first) {
            case QuerySession::Event::kConnected:
                // A connected event carries no answer and is skipped.
                continue;
            case QuerySession::Event::kUnavailable:
                err << "cannot connect to " << request.host << ":" << request.port << "\n";
                return std::nullopt;
            case QuerySession::Event::kClosed:
                err << "the server closed the connection instead of answering the " << question
                    << " (its log says why; a wrong [Protocol] Key looks like this too)\n";
                return std::nullopt;
            case QuerySession::Event::kMessage:
                // A message with another opcode is reported and the wait starts over, each time
                // with the full patience.
                if (event->second.opcode == opcode) return event->second;
                err << "ignored an answer with opcode " << int{event->second.opcode} << "\n";
                continue;
        }
    }
}

}  // namespace

int RunQuery(const QueryRequest& request, std::ostream& out, std::ostream& err) {
    LoopThread thread;
    auto session = std::make_shared<QuerySession>(thread.loop(), request);
    session->Connect();
    int status = 1;
    // The first event decides: only kConnected within the patience counts, and a connect failure,
    // a close or a timeout all print the same line.
    if (const auto event = session->Next(request.patience); !event || event->first != QuerySession::Event::kConnected) {
        err << "cannot connect to " << request.host << ":" << request.port << "\n";
    } else {
        out << "connected to " << request.host << ":" << request.port << "\n";
        session->Ask(net::MakeVersionRequest());
        // The version answer is printed as the addresses launchers will use: the list over HTTP
        // and the archives over FTP, both under the same list path.
        if (const auto answer = WaitForAnswer(*session, net::kVersionOpcode, request, "version request", err)) {
            const auto version = net::ReadVersionReply(*answer);
            out << "version: " << version.serverVersion << "\n"
                << "launcher-file list: http://" << version.checkServer << "/" << version.listPath
                << "/launcher.list\n"
                << "launcher archives: ftp://" << version.launcherFtpServer << "/" << version.listPath << "/\n";
            status = 0;
            // The patch list is asked for only when the given client version is older; status
            // drops back to 1 until that answer arrives.
            if (request.clientVersion && *request.clientVersion < version.serverVersion) {
                session->Ask(net::MakeDownloadInfoRequest(*request.clientVersion));
                status = 1;
                if (const auto list =
                        WaitForAnswer(*session, net::kDownloadInfoOpcode, request, "patch-list request", err)) {
                    const auto patches = net::ReadDownloadInfoReply(*list);
                    out << "patches from version " << *request.clientVersion << ": " << patches.archives.size()
                        << " archive(s) in ftp://" << patches.ftpServer << "/" << patches.path << "/\n";
                    for (const auto& archive : patches.archives) out << "  " << archive << "\n";
                    status = 0;
                }
            } else if (request.clientVersion) {
                out << "client version " << *request.clientVersion
                    << (*request.clientVersion == version.serverVersion ? " is current\n"
                                                                        : " is newer than the server's: the launcher "
                                                                          "says \"Invalid client version.\"\n");
            }
        }
    }
    // The session is closed on every path before LoopThread's destructor stops the loop thread.
    session->Close();
    return status;
}

}  // namespace updateserver
