/*
 * Checks that PeerGroup keeps an IPv4 address as is, also when it arrives mapped into IPv6, and
 * reduces an IPv6 address to the text of its /64 network.
 */
#include <gtest/gtest.h>

#include "PeerAddress.h"

namespace {

TEST(PeerGroup, IsTheAddressForIpv4AndTheSlash64NetworkForIpv6) {
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.3.7", "127.0.3.7"},
        {"::ffff:192.0.2.9", "192.0.2.9"},  // IPv4 reaching an IPv6 socket
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
    };
    for (const auto& [address, group] : cases)
        EXPECT_EQ(updateserver::PeerGroup(boost::asio::ip::make_address(address)), group) << address;
}

}  // namespace
