// Everything a logon needs: server, user and the optional FTP firewall or proxy in front of it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace nsFTP {

class CLoginParams {
public:
    // The nine kinds of firewall the logon table knows; they select its row.
    enum TFirewallType : std::int32_t {
        fwNone = 0,
        fwSiteHostname = 1,
        fwUserAfterLogon = 2,
        fwProxyOpen = 3,
        fwTransparent = 4,
        fwUserWithNoLogon = 5,
        fwUserFireIdAtRemoteHost = 6,
        fwUserRemoteIdAtRemoteHostFireId = 7,
        fwUserRemoteIdAtFireIdAtRemoteHost = 8,
    };

    CLoginParams() = default;
    CLoginParams(std::wstring host, std::uint16_t port, std::wstring user, std::wstring password,
                 std::wstring account)
        : host(std::move(host)),
          port(port),
          user(std::move(user)),
          password(std::move(password)),
          account(std::move(account)) {}

    std::wstring host;
    std::uint16_t port = 21;
    std::wstring user = L"anonymous";
    std::wstring password;
    std::wstring account;
    std::wstring firewallHost;
    std::wstring firewallUser;
    std::wstring firewallPassword;
    std::uint16_t firewallPort = 21;
    std::int32_t firewallType = fwNone;
};

}  // namespace nsFTP
