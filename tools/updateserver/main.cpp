// zentrel-update-server: serves the launchers' update requests, checks a configuration and what it
// publishes, or asks a running server what a launcher would be told.
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ConfigCheck.h"
#include "QueryClient.h"
#include "ServerProcess.h"
#include "net/UpdateMessages.h"

namespace {

// Returned both for a wrong command line and for an option value that does not parse.
constexpr int kUsageStatus = 2;

int Usage(const char* program) {
    std::cerr << "usage: " << program << " CONFIG.ini\n"
              << "       " << program << " --check CONFIG.ini [--ftp HOST[:PORT]] [--web HOST:PORT] [--public-key HEX]\n"
              << "       " << program << " query HOST:PORT [CLIENT-VERSION] [--key HEX]\n";
    return kUsageStatus;
}

// Options of the form "--name VALUE" after the positional arguments; nothing on a wrong line.
std::optional<std::vector<std::pair<std::string, std::string>>> Options(const std::vector<std::string>& words,
                                                                        const std::vector<std::string>& known) {
    std::vector<std::pair<std::string, std::string>> options;
    // Words are taken two at a time as name and value. An unknown name or a name with no value
    // rejects the whole line. A repeated option is kept in order, so the later value wins in the
    // loops that read them.
    for (std::size_t i = 0; i < words.size(); i += 2) {
        bool isKnown = false;
        for (const auto& name : known) isKnown = isKnown || words[i] == name;
        if (!isKnown || i + 1 >= words.size()) return std::nullopt;
        options.emplace_back(words[i], words[i + 1]);
    }
    return options;
}

int Check(const char* program, const std::vector<std::string>& words) {
    if (words.empty()) return Usage(program);
    // The first word is the configuration path, and only the words after it are options.
    const auto options = Options({words.begin() + 1, words.end()}, {"--ftp", "--web", "--public-key"});
    if (!options) return Usage(program);
    updateserver::PublishedServers servers;
    for (const auto& [name, value] : *options) {
        if (name == "--ftp") servers.ftp = value;
        if (name == "--web") servers.web = value;
        if (name == "--public-key") {
            servers.publicKey = launcher::ParsePublicKey(value);
            if (!servers.publicKey) {
                std::cerr << "--public-key must be the 64 hexadecimal digits of [Update] PublicKey\n";
                return kUsageStatus;
            }
        }
    }
    return updateserver::RunConfigCheck(words[0], servers, std::cout);
}

int Query(const char* program, const std::vector<std::string>& words) {
    if (words.empty()) return Usage(program);
    updateserver::QueryRequest request;
    // The target must split into exactly a host and a port.
    const auto hostAndPort = net::SplitAtColon(words[0]);
    if (hostAndPort.size() != 2) return Usage(program);
    request.host = hostAndPort[0];
    request.port = hostAndPort[1];
    std::size_t next = 1;
    // A following word that does not start with "--" is taken as the client version. Without one,
    // the request keeps its default version.
    if (next < words.size() && words[next].rfind("--", 0) != 0) {
        const std::string& text = words[next++];
        // At most five digits are allowed, so std::stoul cannot throw. A value such as "70000"
        // still fails the 65535 bound.
        if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(text) > 65535)
            return Usage(program);
        request.clientVersion = static_cast<std::uint16_t>(std::stoul(text));
    }
    const auto options = Options({words.begin() + static_cast<long>(next), words.end()}, {"--key"});
    if (!options) return Usage(program);
    for (const auto& [name, value] : *options) {
        const auto key = net::ParseScrambleKey(value);
        if (!key) {
            std::cerr << "--key must be the six hexadecimal digits of [Protocol] Key\n";
            return kUsageStatus;
        }
        request.key = *key;
    }
    return updateserver::RunQuery(request, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    // The reload signal is held before anything else runs and released below for every mode but
    // the server.
    updateserver::HoldReloadSignal();
    // A reader of the log (or of a query's answers) that goes away must cost lines, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) return Usage(argv[0]);
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    // Only a single argument that is neither an option nor "query" is a server configuration path.
    // "--check" or "query" alone reaches its handler and gets the usage text there.
    if (words.size() != 1 || words[0].rfind("--", 0) == 0 || words[0] == "query") {
        // Only the server reloads; for the others a hang-up means what it always means.
        updateserver::ReleaseReloadSignal();
        if (words[0] == "--check") return Check(argv[0], rest);
        if (words[0] == "query") return Query(argv[0], rest);
        return Usage(argv[0]);
    }
    return updateserver::RunServer(words[0]);
}
