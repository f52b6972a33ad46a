#pragma once
// A message for the user that the original program showed in a modal box. This platform has no
// box to block on: the text goes to the log at level 2 and to standard error, and the caller
// goes on as after a click on "OK".
void ShowMessageBox(const char* text, const char* caption);

// The program's own modal box, where it has one: the client's, which shows itself only where there
// is a display and the client is not being ended, and returns once it is gone. The dedicated
// server has none.
using MessageBoxPresenter = void (*)(const char* caption, const char* text);
void SetMessageBoxPresenter(MessageBoxPresenter presenter);
// The text in the program's box, for a reason the program ends that a user who started it from a
// desktop would otherwise never see; nothing without a box. Nothing is logged here.
void PresentMessageBox(const char* caption, const char* text);
