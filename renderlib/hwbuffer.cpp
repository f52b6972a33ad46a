/*
 * Forwards creation and deletion to the renderer's device, so the renderer must outlive a buffer
 * that still holds a device id.
 */
#include "renderlib/hwbuffer.h"

#include "renderlib/renderdevice.h"
#include "renderlib/renderer.h"

HWBuffer::HWBuffer(Renderer* renderer, BufferUsage usage, uint32_t numElements, uint32_t stride)
    : mNumElements(numElements), mStride(stride), mUsage(usage), mRenderer(renderer) {}

HWBuffer::~HWBuffer() {
    if (mDeviceId != 0) mRenderer->GetDevice().DeleteBuffer(*this);
}

bool HWBuffer::Initialize(const void* data) { return mRenderer->GetDevice().InitializeBuffer(*this, data); }
