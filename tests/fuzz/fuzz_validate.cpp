// Any bytes as an image file: validation never reads outside the buffer and its plan holds.
#include <cstring>

#include "fuzz_check.h"
#include "image/image.h"
#include "link/crc16.h"

using namespace zorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint8_t image[IMAGE_BUFFER_SIZE];
    const size_t n = size < IMAGE_BUFFER_SIZE ? size : IMAGE_BUFFER_SIZE;
    std::memcpy(image, data, n);
    // The buffer is static and still holds the last input's bytes, and validation is given no
    // length, so the tail is cleared to make the result depend on this input alone.
    std::memset(image + n, 0, IMAGE_BUFFER_SIZE - n);

    const auto plan = ValidateImageBytes(image);
    if (!plan) {
        return 0;
    }
    // The block count rounds up: BLOCK_SIZE + 1 bytes make 2 blocks.
    Check(plan->byteCount <= IMAGE_BUFFER_SIZE &&
          plan->blockCount == (plan->byteCount + BLOCK_SIZE - 1) / BLOCK_SIZE &&
          plan->blockCount <= 256);
    uint32_t v, l;
    std::memcpy(&v, image, 4);
    std::memcpy(&l, image + 4, 4);
    if (plan->kind == ImageKind::Program) {
        // The CRC covers the length word and what follows it: l = 10 takes bytes 4 to 9. Below 4,
        // l - 4 would wrap around.
        const uint16_t crc = l > 4 ? Crc16(image + 4, l - 4) : CRC16_INIT;
        Check(plan->blockCommand == CMD_PROGRAM_BLOCK && plan->byteCount == l && v == crc);
    } else {
        Check(plan->blockCommand == CMD_FIRMWARE_BLOCK && v == FIRMWARE_MAGIC &&
              plan->byteCount >= FIRMWARE_HEADER_SIZE);
    }
    return 0;
}
