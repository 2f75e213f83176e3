// The one failure the publishing tool reports: a message for the operator, and the command stops.
#pragma once

#include <stdexcept>
#include <string>

namespace publish {

class PublishError : public std::runtime_error {
public:
    explicit PublishError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace publish
