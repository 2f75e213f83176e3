// zentrel-update-server CONFIG: serves the launchers' update requests until SIGINT or SIGTERM.
#include <ctime>
#include <iostream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "UpdateServer.h"
#include "UpdateServerConfig.h"

namespace {

void LogLine(const std::string& line) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::cout << stamp << " " << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " CONFIG.ini\n";
        return 2;
    }
    try {
        auto config = updateserver::LoadUpdateServerConfig(argv[1]);
        boost::asio::io_context loop(1);
        updateserver::UpdateServer server(loop, std::move(config), LogLine);
        server.Start();

        boost::asio::signal_set signals(loop, SIGINT, SIGTERM);
        signals.async_wait([&](const boost::system::error_code& error, int signal) {
            if (error) return;
            LogLine("signal " + std::to_string(signal) + ", stopping");
            server.Stop();
            loop.stop();
        });

        const auto& published = server.Config();
        LogLine("listening on " + published.address + ":" + std::to_string(server.Port()) + ", client version " +
                std::to_string(published.clientVersion) + ", " + std::to_string(published.archives.size()) +
                " archive(s)");
        loop.run();
        LogLine("stopped");
        return 0;
    } catch (const updateserver::ConfigError& error) {
        std::cerr << argv[1] << ": " << error.what() << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "update server: " << error.what() << "\n";
        return 1;
    }
}
