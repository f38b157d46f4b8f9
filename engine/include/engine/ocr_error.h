// Failure types of the recognition engine. An OcrError carries exactly one
// user-facing message, which whoever finally catches it shows unchanged.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace engine {

class OcrError : public std::runtime_error {
public:
    explicit OcrError(const std::string& message);
    std::string message() const { return what(); }
};

// Ends a worker job without any report. It has no message of its own.
class JobCancelled : public std::exception {
public:
    const char* what() const noexcept override;
};

}  // namespace engine
