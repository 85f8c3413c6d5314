// Where a program's lines go. Every line is flushed as it ends.
#pragma once

#include <string>

namespace quenby::common {

class Console {
public:
    virtual ~Console() = default;
    virtual void Out(const std::string& line) = 0;  // progress and results
    virtual void Err(const std::string& line) = 0;  // errors and the usage text
};

class StdConsole final : public Console {
public:
    void Out(const std::string& line) override;
    void Err(const std::string& line) override;
};

}  // namespace quenby::common
