/*
 * Turns virtual-key numbers into key codes by table lookup. BuildTable fills the 256 entries
 * during compilation, so the functions only read constants and need no lock. Entries it does not
 * set stay 0. Modifier bits have a separate short list that has to agree with the table.
 */
#include "inputlib/keycodes.h"

#include <array>

namespace KeyCodes {
namespace {

constexpr std::array<int32_t, 256> BuildTable() {
    std::array<int32_t, 256> table{};
    for (int32_t key : {8, 9, 13, 19, 27, 32}) table[key] = key;
    for (int32_t key = 48; key <= 57; ++key) table[key] = key;
    for (int32_t key = 65; key <= 90; ++key) table[key] = key + 32;
    // Key 12 shares the code of 101. The loops below skip 101, yet 261 is still 101 + 160, in line
    // with its neighbours 260 and 262.
    table[12] = table[101] = 261;
    for (int32_t key = 96; key <= 100; ++key) table[key] = key + 160;
    for (int32_t key = 102; key <= 105; ++key) table[key] = key + 160;
    table[106] = 268;
    table[107] = 270;
    table[108] = 271;
    table[109] = 269;
    table[110] = 266;
    table[111] = 267;
    table[16] = 402;
    table[17] = 401;
    table[18] = 400;
    table[20] = 301;
    table[144] = 300;
    table[145] = 302;
    table[33] = 280;
    table[34] = 281;
    table[35] = 279;
    table[36] = 278;
    table[37] = 276;
    table[38] = 273;
    table[39] = 275;
    table[40] = 274;
    table[44] = 316;
    table[45] = 277;
    table[46] = 127;
    table[91] = 311;
    table[92] = 312;
    table[93] = 319;
    for (int32_t key = 112; key <= 126; ++key) table[key] = key + 170;
    table[160] = 304;
    table[161] = 303;
    table[162] = 306;
    table[163] = 305;
    table[164] = 308;
    table[165] = 307;
    table[186] = 59;
    table[187] = 61;
    table[188] = 44;
    table[189] = 45;
    table[190] = 46;
    table[191] = 47;
    table[192] = 96;
    table[219] = 91;
    table[220] = 92;
    table[221] = 93;
    table[222] = 39;
    return table;
}

constexpr std::array<int32_t, 256> kTable = BuildTable();
// Follows the order of kModifierVirtualKeys: bit 2 (virtual key 162) gives 306, the same as
// kTable[162]. Change the two together.
constexpr int32_t kModifierKeyCodes[kNumModifiers] = {304, 303, 306, 305, 308, 307, 0, 0};

}  // namespace

// The mask keeps the index inside the 256 entries: 0x141 reads entry 0x41.
int32_t FromVirtualKey(uint32_t virtualKey) { return kTable[virtualKey & 0xFFu]; }

int32_t ModifierKeyCode(int32_t bit) { return bit >= 0 && bit < kNumModifiers ? kModifierKeyCodes[bit] : 0; }

}  // namespace KeyCodes
