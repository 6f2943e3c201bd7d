#pragma once
// Line noise for the simulated controller's faults.

#include <cstdint>
#include <span>

namespace zorvane {

// Bytes that look like line noise but can never be taken for an acknowledgement: no AA 45, also
// across calls, so consecutive bursts cannot join into one. The same seed gives the same bytes.
class NoiseSource {
  public:
    static constexpr uint32_t DEFAULT_SEED = 0x2545F491;

    // A zero seed would stall the generator, so it stands for the default.
    explicit NoiseSource(uint32_t seed = DEFAULT_SEED) : state_(seed != 0 ? seed : DEFAULT_SEED) {}

    void Fill(std::span<uint8_t> out);

  private:
    uint32_t state_;
    uint8_t last_ = 0;
};

}  // namespace zorvane
