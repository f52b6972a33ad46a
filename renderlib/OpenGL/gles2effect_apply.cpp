// The OpenGL ES 2 effect: making the program current and uploading changed parameters.
#include "renderlib/OpenGL/gles2effect.h"
#include "renderlib/renderstate.h"
#include "renderlib/shaderconstantset.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"

namespace {

// The floats an upload of the type reads; 0 for a type without an upload.
uint64_t FloatsRead(uint32_t type, uint32_t arraySize) {
    // An array size of 0 counts as one element. The 64-bit type keeps the product below from
    // wrapping: type 4 with 0x40000000 elements needs 4294967296 floats, which in 32 bits would
    // become 0 and pass for an unhandled type.
    const uint64_t elements = arraySize > 0 ? arraySize : 1;
    switch (type) {
        case 0:
        case 1:
            return 1;
        case 2:
        case 3:
        case 4:
            // For these types the number is also the count of components, so type 3 with an array
            // size of 5 reads 15 floats.
            return type * elements;
        case 5:
        case 6:
        case 7:
        case 8:
            // Upload sends these as n vectors of n floats with n = type - 4, whatever the array
            // size: type 7 reads 3 * 3 = 9. The sizes here must stay in step with the calls in
            // Upload.
            return (type - 4) * (type - 4);
        case 10:
            return 4;
        case 15:
            return 9;
        case 20:
            return 16;
        default:
            return 0;
    }
}

}  // namespace

// The effect must be the selected one in the render state, since its own program is made current
// while the state records mSelectedEffect as in use.
void GLES2Effect::Apply(Renderer& renderer, ShaderConstantSet& constants, RenderState& state) {
    // The program has to be current before the uploads, because the glUniform calls write to the
    // current program.
    if (state.mSelectedEffect != state.mEffectInUse) {
        gGL.UseProgram(mProgram);
        state.mEffectInUse = state.mSelectedEffect;
    }
    UploadStage(mVertex, constants);
    UploadStage(mPixel, constants);
}

// Uniform values stay with the program while others are in use, so only a changed stamp calls for
// an upload. A parameter used by both stages shares one element: the vertex pass uploads it and
// stores the stamp, and the pixel pass then skips it.
void GLES2Effect::UploadStage(const Stage& stage, ShaderConstantSet& constants) {
    for (uint32_t index : stage.used) {
        Parameter& parameter = mParameters[index];
        if (!parameter.uploads) continue;
        Element& element = parameter.elements[0];
        ShaderConstantSet::Constant* constant = constants.GetConstant(constants.FindIndex(element.nameHash));
        // mFreeIndex is one past the top value, so 3 means the top is mValues[2]. At 0 there is no
        // top, and subtracting 1 would index outside the values.
        if (!constant || constant->mFreeIndex == 0) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Shader uniform is undefined.");
            ORVU_ASSERT_TEXT(false, "src_data != NULL");
            continue;
        }
        const ShaderConstantSet::Value& top = constant->mValues[constant->mFreeIndex - 1];
        if (top.mStamp == element.stamp) continue;
        // The stamp is stored before Upload checks the size, so a refused value is reported once
        // per new stamp rather than at every Apply.
        element.stamp = top.mStamp;
        Upload(parameter, element.location, top.mData, constant->mNumFloats);
    }
}

void GLES2Effect::Upload(const Parameter& parameter, GLint location, const float* values, uint32_t floats) {
    const uint64_t needed = FloatsRead(parameter.type, parameter.arraySize);
    if (needed == 0) {
        ORVU_BREAK_AT_MSG("Unhandled shader constant type");
        return;
    }
    // An effect file may size a parameter beyond its constant: GL would read past the values.
    if (needed > floats) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "Effect %s reads %llu floats of a constant holding %u",
            mEffectName.c_str(), static_cast<unsigned long long>(needed), floats);
        return;
    }
    // For the array types the check above bounds this count by the floats the constant holds; the
    // other types do not use it.
    const GLsizei elements = static_cast<GLsizei>(parameter.arraySize > 0 ? parameter.arraySize : 1);
    switch (parameter.type) {
        case 0:
        case 1:
            gGL.Uniform1f(location, values[0]);
            break;
        case 2:
            gGL.Uniform2fv(location, elements, values);
            break;
        case 3:
            gGL.Uniform3fv(location, elements, values);
            break;
        case 4:
            gGL.Uniform4fv(location, elements, values);
            break;
        case 5:
            gGL.Uniform1fv(location, 1, values);
            break;
        case 6:
            gGL.Uniform2fv(location, 2, values);
            break;
        case 7:
            gGL.Uniform3fv(location, 3, values);
            break;
        case 8:
            gGL.Uniform4fv(location, 4, values);
            break;
        case 10:
            // OpenGL ES 2 accepts only GL_FALSE for transpose, so the values must already be in
            // column order.
            gGL.UniformMatrix2fv(location, 1, GL_FALSE, values);
            break;
        case 15:
            gGL.UniformMatrix3fv(location, 1, GL_FALSE, values);
            break;
        case 20:
            gGL.UniformMatrix4fv(location, 1, GL_FALSE, values);
            break;
        // Not reached: FloatsRead answers 0 for every type without a case here, and the function
        // has returned by then.
        default:
            break;
    }
}
