#include "systemlib/messagebox.h"

#include <cstdio>

#include "systemlib/logger.h"

void ShowMessageBox(const char* text, const char* caption) {
    const char* shownText = text ? text : "";
    const char* shownCaption = caption ? caption : "";
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "%s: %s", shownCaption, shownText);
    std::fprintf(stderr, "%s: %s\n", shownCaption, shownText);
    std::fflush(stderr);
}
