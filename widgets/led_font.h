#pragma once
// The dot-matrix font of the LED label: each character is a grid of 5 x 7 dots.
// Pure data, safe to call from any thread.
#include <QChar>
#include <array>
#include <cstdint>

namespace ledfont {

constexpr int kColumns = 5;
constexpr int kRows = 7;

// One byte per row, top row first; bit 4 is the leftmost dot.
using Glyph = std::array<uint8_t, kRows>;

// The glyph of ch. Lower-case a to z use the capital's glyph; a character the font lacks comes
// back blank (all dots unlit).
Glyph glyph(QChar ch);

// Whether the font draws ch (the blank counts as drawn).
bool hasGlyph(QChar ch);

}
