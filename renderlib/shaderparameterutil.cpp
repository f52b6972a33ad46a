/*
 * Maps an effect parameter's type code to its row and column counts by ranges of codes; both
 * functions must cover the same codes, so a change to one range has to be matched in the other.
 */
#include "renderlib/shaderparameterutil.h"

#include "systemlib/assert.h"

namespace ShaderParameterUtil {

uint32_t GetNumRows(uint32_t type) {
    if (type == 0 || (type >= 1 && type <= 12) || (type >= 21 && type <= 33)) return 1;
    if ((type >= 13 && type <= 16) || (type >= 34 && type <= 37)) return 3;
    if ((type >= 17 && type <= 20) || (type >= 38 && type <= 41)) return 4;
    ORVU_BREAK_AT();
    return 0;
}

uint32_t GetNumColumns(uint32_t type) {
    if (type == 0 || type == 21 || type == 22) return 1;
    // Widths 1 to 4 repeat: type 6 gives 5 % 4 + 1 = 2.
    if (type >= 1 && type <= 12) return (type - 1) % 4 + 1;
    if (type >= 13 && type <= 16) return type - 12;
    if (type >= 17 && type <= 20) return type - 16;
    if (type >= 23 && type <= 25) return type - 21;
    if (type >= 26 && type <= 33) return (type - 26) % 4 + 1;
    if (type >= 34 && type <= 37) return type - 33;
    if (type >= 38 && type <= 41) return type - 37;
    ORVU_BREAK_AT();
    return 0;
}

}  // namespace ShaderParameterUtil
