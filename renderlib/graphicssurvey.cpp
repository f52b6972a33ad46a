/*
 * Starts from a blank GPU record, lets the device and then the window fill it, and merges it into
 * the survey text.
 */
#include "renderlib/graphicssurvey.h"

#include "renderlib/renderer.h"
#include "renderlib/windowmanager.h"
#include "systemlib/hardwaresurvey.h"

std::string CompleteGraphicsSurvey(const std::string& survey, const Renderer* renderer, WindowManager* window) {
    HardwareGpu gpu;
    if (renderer) renderer->GetDevice().DescribeAdapter(gpu);
    if (window) window->DescribeVideoMode(gpu);
    return WithSurveyGpu(survey, gpu);
}
