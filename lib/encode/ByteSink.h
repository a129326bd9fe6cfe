// Where an encoder's output goes: bytes handed over in pieces, in order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lhx {

class ByteSink {
public:
    // Appends the bytes; the span is valid only during the call.
    virtual void put(std::span<const uint8_t> bytes) = 0;

protected:
    ~ByteSink() = default;
};

// A sink that keeps everything in memory, for tests and small bodies.
class VectorSink final : public ByteSink {
public:
    void put(std::span<const uint8_t> bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace lhx
