#pragma once

// What every fuzzer here shares: its entry point, reading an input's
// leading fields, and the bounds check on what a decoder hands back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// Called by libFuzzer, or by FuzzReplay.cpp for the seed corpus.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// An input read from the front: first the fields that choose what is
// fuzzed and against what, each in host byte order, then the bytes under
// test.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size)
        : data_(data)
        , size_(size) {}

    // Fills the values in turn; false, leaving the input as it was, where
    // it is too short for them all.
    template <typename... Values> bool Take(Values&... values) {
        if (size_ - taken_ < (sizeof values + ... + 0))
            return false;
        (TakeOne(values), ...);
        return true;
    }

    // What is left, copied to exactly its size so that AddressSanitizer
    // sees any read past it.
    std::vector<uint8_t> Rest() const { return {data_ + taken_, data_ + size_}; }

private:
    template <typename Value> void TakeOne(Value& value) {
        std::memcpy(&value, data_ + taken_, sizeof value);
        taken_ += sizeof value;
    }

    const uint8_t* data_;
    size_t size_;
    size_t taken_ = 0;
};

// What the decoder fuzzers read: a selector that picks the decoder, the
// request (identifier, sequence, destination) that its bytes are judged
// against, a source, then those bytes.
template <typename Address> struct DecoderCase {
    uint8_t selector = 0;
    uint16_t identifier = 0;
    uint16_t sequence = 0;
    Address destination{};
    Address source{};
    std::vector<uint8_t> bytes;

    // False where the input is too short for the fields.
    bool Read(const uint8_t* data, size_t size) {
        FuzzInput input(data, size);
        if (!input.Take(selector, identifier, sequence, destination, source))
            return false;
        bytes = input.Rest();
        return true;
    }
    bool MatchIdentifier() const { return (selector & 4) == 0; }
};

// A verdict that points outside the bytes it came from is the fault we hunt.
template <typename Decoded> void CheckBounds(const Decoded& decoded, size_t size) {
    if (decoded.DataOffset > size || decoded.DataSize > size - decoded.DataOffset)
        std::abort();
}

} // namespace fuzz
