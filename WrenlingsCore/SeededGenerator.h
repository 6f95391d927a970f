#pragma once

#include <concepts>
#include <cstdint>
#include <memory>

namespace wrenlings {

// Anything that hands out 64-bit random words.
template <class G>
concept RandomGenerator = requires(G& g) {
    { g.next() } -> std::same_as<std::uint64_t>;
};

// A non-owning handle on a generator, so that the scheduler runs the same steps whatever generator
// the caller brings. The generator must outlive the handle.
class RandomSource {
  public:
    template <RandomGenerator G>
    requires(!std::same_as<G, RandomSource>) RandomSource(G& generator) // NOLINT: implicit on purpose
        : object_(std::addressof(generator)), next_([](void* g) { return static_cast<G*>(g)->next(); }) {}

    std::uint64_t next() { return next_(object_); }

    // An index below n (n at least 1) by the multiply-and-reject method; exactly one output is taken
    // unless the first falls into the rejected band. n of 0 gives 0 without drawing.
    std::uint64_t below(std::uint64_t n);

  private:
    void* object_;
    std::uint64_t (*next_)(void*);
};

// SplitMix64: repeatable random words from a seed, for simulated days and tests.
struct SeededGenerator {
    std::uint64_t state = 0;

    SeededGenerator() = default;
    explicit SeededGenerator(std::uint64_t seed) : state(seed) {}

    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    friend bool operator==(const SeededGenerator&, const SeededGenerator&) = default;
};

// The operating system's generator, for the live application.
struct SystemGenerator {
    std::uint64_t next();
};

} // namespace wrenlings
