// zentrel-update-server CONFIG: serves the launchers' update requests until SIGINT or SIGTERM.
#include <csignal>
#include <iostream>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "ServerLog.h"
#include "UpdateServer.h"
#include "UpdateServerConfig.h"

namespace {

// How long the end of the process waits for the log output to take the last lines.
constexpr std::chrono::seconds kLogPatience{2};

std::unique_ptr<updateserver::ServerLog> OpenLog(const updateserver::UpdateServerConfig& config) {
    if (config.logFile.empty()) return std::make_unique<updateserver::ServerLog>();
    return std::make_unique<updateserver::ServerLog>(config.logFile, static_cast<std::size_t>(config.logFileBytes),
                                                     static_cast<std::size_t>(config.logFiles));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " CONFIG.ini\n";
        return 2;
    }
    // A reader of the log that goes away must cost log lines, not the server.
    std::signal(SIGPIPE, SIG_IGN);

    updateserver::UpdateServerConfig config;
    std::unique_ptr<updateserver::ServerLog> log;
    try {
        config = updateserver::LoadUpdateServerConfig(argv[1]);
        log = OpenLog(config);
    } catch (const updateserver::ConfigError& error) {
        std::cerr << argv[1] << ": " << error.what() << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "update server: " << error.what() << "\n";
        return 1;
    }

    int status = 0;
    try {
        boost::asio::io_context loop(1);
        updateserver::UpdateServer server(loop, std::move(config), [&log](const std::string& line) { log->Write(line); });
        server.Start();

        boost::asio::signal_set signals(loop, SIGINT, SIGTERM);
        signals.async_wait([&](const boost::system::error_code& error, int signal) {
            if (error) return;
            log->Write("signal " + std::to_string(signal) + ", stopping");
            server.Stop();
            loop.stop();
        });

        const auto& published = server.Config();
        log->Write("listening on " + published.address + ":" + std::to_string(server.Port()) + ", client version " +
                   std::to_string(published.clientVersion) + ", " + std::to_string(published.archives.size()) +
                   " archive(s)");
        loop.run();
        log->Write("stopped");
    } catch (const std::exception& error) {
        log->Write(std::string("update server: ") + error.what());
        std::cerr << "update server: " << error.what() << "\n";
        status = 1;
    }

    if (!log->Drain(kLogPatience)) {
        // The output takes nothing more (a pipe nobody reads): the writer thread is stuck in a
        // write and cannot be joined. Left as it is on purpose; the process ends around it.
        static_cast<void>(log.release());
    }
    return status;
}
