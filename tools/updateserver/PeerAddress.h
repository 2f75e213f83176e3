// What the update server counts a connection under: its peer's address, or an IPv6 peer's /64 network.
#pragma once

#include <string>

#include <boost/asio/ip/address.hpp>

namespace updateserver {

// An IPv4 address (also one mapped into IPv6) as itself; an IPv6 address by its first 64 bits, the
// network one host is normally given, so that a host cannot step round the per-address limit by
// using more of its own addresses.
std::string PeerGroup(const boost::asio::ip::address& address);

}  // namespace updateserver
