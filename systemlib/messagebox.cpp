/*
 * Reports a user message through the log and standard error, and passes a text to an optional box
 * through one process-wide atomic pointer.
 */
#include "systemlib/messagebox.h"

#include <atomic>
#include <cstdio>

#include "systemlib/logger.h"

namespace {
std::atomic<MessageBoxPresenter> gPresenter{nullptr};
}  // namespace

void ShowMessageBox(const char* text, const char* caption) {
    const char* shownText = text ? text : "";
    const char* shownCaption = caption ? caption : "";
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "%s: %s", shownCaption, shownText);
    std::fprintf(stderr, "%s: %s\n", shownCaption, shownText);
    std::fflush(stderr);
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) { gPresenter.store(presenter); }

void PresentMessageBox(const char* caption, const char* text) {
    // A single load serves both the test and the call, so clearing the presenter in between cannot
    // lead to a null call.
    if (MessageBoxPresenter presenter = gPresenter.load()) presenter(caption, text);
}
