/*
 * Reads the update server's configuration as the server would and gathers every problem into one
 * list: the listen address is resolved, the warnings of ArchiveChainWarnings are added, and the
 * published files are looked for. A configuration that cannot be loaded is reported as a problem
 * in place of the checks that need it.
 */
#include "ConfigCheck.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace updateserver {

namespace {

// The listen address as Start() resolves it; binding is left out, since the running server may
// hold the port already.
std::optional<std::string> ListenAddressProblem(const UpdateServerConfig& config) {
    boost::asio::io_context loop;
    boost::asio::ip::tcp::resolver resolver(loop);
    boost::system::error_code error;
    const auto results = resolver.resolve(config.address, std::to_string(config.port),
                                          boost::asio::ip::tcp::resolver::passive, error);
    // An empty answer without an error also counts as a problem, reported as "no address".
    if (!error && !results.empty()) return std::nullopt;
    return "Listen.Address=" + config.address + " cannot be resolved: " +
           (error ? error.message() : std::string("no address"));
}

}  // namespace

int RunConfigCheck(const std::string& configPath, const PublishedServers& servers, std::ostream& out) {
    std::vector<std::string> problems;
    try {
        const UpdateServerConfig config = LoadUpdateServerConfig(configPath);
        if (auto problem = ListenAddressProblem(config)) problems.push_back(*problem);
        for (auto& warning : ArchiveChainWarnings(config)) problems.push_back(std::move(warning));
        for (auto& problem : CheckPublishedFiles(config, servers)) problems.push_back(std::move(problem));
    } catch (const ConfigError& error) {
        problems.push_back(error.what());
    }
    for (const auto& problem : problems) out << configPath << ": " << problem << "\n";
    if (problems.empty())
        out << configPath << ": no problems found\n";
    else
        out << problems.size() << " problem(s)\n";
    // The exit status follows the last line written: 0 only when no problem was found.
    return problems.empty() ? 0 : 1;
}

}  // namespace updateserver
