#pragma once
// Where the minimised dialog draws its icon.

// Offset of an icon centred in a client extent, rounding half up and truncating toward zero, so a
// client narrower than the icon gives, e.g., (10 - 32 + 1) / 2 = -10, not -11.
constexpr int CentredIconOffset(int clientExtent, int iconExtent) {
    return (clientExtent - iconExtent + 1) / 2;
}
