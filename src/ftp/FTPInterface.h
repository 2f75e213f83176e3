// The common root of the FTP client's interfaces.
#pragma once

namespace nsFTP {

class IInterface {
public:
    virtual ~IInterface() = default;
};

}  // namespace nsFTP
