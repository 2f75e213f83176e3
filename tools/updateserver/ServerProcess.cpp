#include "ServerProcess.h"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "ServerLog.h"
#include "UpdateServer.h"
#include "UpdateServerConfig.h"

namespace updateserver {

namespace {

// How long the end of the process (or of a log replaced by a reload) waits for the output to
// take the last lines.
constexpr std::chrono::seconds kLogPatience{2};

std::unique_ptr<ServerLog> OpenLog(const UpdateServerConfig& config) {
    if (config.logFile.empty()) return std::make_unique<ServerLog>();
    try {
        return std::make_unique<ServerLog>(config.logFile, static_cast<std::size_t>(config.logFileBytes),
                                           static_cast<std::size_t>(config.logFiles));
    } catch (const std::exception& error) {
        throw ConfigError("Log.File=" + config.logFile + " cannot be opened: " + error.what());
    }
}

bool SameLogSettings(const UpdateServerConfig& a, const UpdateServerConfig& b) {
    return a.logFile == b.logFile && a.logFileBytes == b.logFileBytes && a.logFiles == b.logFiles;
}

// Ends a log: waits for its last lines, or, when the output takes nothing more (a pipe nobody
// reads), leaves its writer thread stuck in its write on purpose, since it cannot be joined.
void CloseLog(std::unique_ptr<ServerLog> log) {
    if (!log->Drain(kLogPatience)) static_cast<void>(log.release());
}

std::string Summary(const UpdateServer& server) {
    const auto& config = server.Config();
    return "listening on " + server.ListeningOn() + ", client version " + std::to_string(config.clientVersion) +
           ", " + std::to_string(config.archives.size()) + " archive(s)";
}

class ServerProcess {
public:
    ServerProcess(std::string configPath, UpdateServerConfig config, std::unique_ptr<ServerLog> log)
        : configPath_(std::move(configPath)),
          log_(std::move(log)),
          server_(loop_, std::move(config),
                  [this](const std::string& line) {
                      if (log_) log_->Write(line);
                  }),
          stopSignals_(loop_, SIGINT, SIGTERM),
          reloadSignals_(loop_, SIGHUP) {}

    int Run() {
        try {
            server_.Start();
        } catch (const std::exception& error) {
            const std::string message = configPath_ + ": " + error.what();
            log_->Write(message);
            std::cerr << message << "\n";
            CloseLog(std::move(log_));
            return 1;
        }
        stopSignals_.async_wait([this](const boost::system::error_code& error, int signal) {
            if (error) return;
            log_->Write("signal " + std::to_string(signal) + ", stopping");
            reloadSignals_.cancel();
            server_.Stop();
            loop_.stop();
        });
        AwaitReload();
        log_->Write(Summary(server_));
        WriteWarnings();
        ReleaseReloadSignal();

        int status = 0;
        try {
            loop_.run();
            log_->Write("stopped");
        } catch (const std::exception& error) {
            log_->Write(std::string("update server: ") + error.what());
            std::cerr << "update server: " << error.what() << "\n";
            status = 1;
        }
        CloseLog(std::move(log_));
        return status;
    }

private:
    void AwaitReload() {
        reloadSignals_.async_wait([this](const boost::system::error_code& error, int) {
            if (error) return;
            Reload();
            AwaitReload();
        });
    }

    // A new configuration is taken whole or not at all: one that does not load, whose log cannot
    // be opened or whose address cannot be bound leaves the server as it was, and the log says why.
    void Reload() {
        const auto refuse = [this](const std::string& why) {
            log_->Write("configuration " + configPath_ + " not reloaded, the previous one stays in force: " + why);
        };
        UpdateServerConfig fresh;
        std::unique_ptr<ServerLog> freshLog;
        try {
            fresh = LoadUpdateServerConfig(configPath_);
            if (!SameLogSettings(fresh, server_.Config())) freshLog = OpenLog(fresh);
        } catch (const ConfigError& error) {
            return refuse(error.what());
        }
        if (const auto error = server_.Reload(std::move(fresh))) return refuse(*error);
        if (freshLog) {
            log_->Write("the log continues in " +
                        (server_.Config().logFile.empty() ? std::string("standard output") : server_.Config().logFile));
            std::swap(log_, freshLog);
            CloseLog(std::move(freshLog));
        }
        log_->Write("configuration " + configPath_ + " reloaded: " + Summary(server_));
        WriteWarnings();
    }

    void WriteWarnings() {
        for (const auto& warning : ArchiveChainWarnings(server_.Config())) log_->Write("warning: " + warning);
    }

    std::string configPath_;
    std::unique_ptr<ServerLog> log_;
    boost::asio::io_context loop_{1};
    UpdateServer server_;
    boost::asio::signal_set stopSignals_;
    boost::asio::signal_set reloadSignals_;
};

void ChangeReloadSignalMask(int how) {
    sigset_t reload;
    sigemptyset(&reload);
    sigaddset(&reload, SIGHUP);
    pthread_sigmask(how, &reload, nullptr);
}

}  // namespace

void HoldReloadSignal() { ChangeReloadSignalMask(SIG_BLOCK); }
void ReleaseReloadSignal() { ChangeReloadSignalMask(SIG_UNBLOCK); }

int RunServer(const std::string& configPath) {
    UpdateServerConfig config;
    std::unique_ptr<ServerLog> log;
    try {
        config = LoadUpdateServerConfig(configPath);
        log = OpenLog(config);
    } catch (const ConfigError& error) {
        std::cerr << configPath << ": " << error.what() << "\n";
        return 1;
    }
    // Warnings are written to the log; with a log file an operator at the terminal sees them too.
    if (!config.logFile.empty())
        for (const auto& warning : ArchiveChainWarnings(config)) std::cerr << configPath << ": warning: " << warning << "\n";
    ServerProcess process(configPath, std::move(config), std::move(log));
    return process.Run();
}

}  // namespace updateserver
