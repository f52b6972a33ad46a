#pragma once
// A message for the user that the original program showed in a modal box. This platform has no
// box to block on: the text goes to the log at level 2 and to standard error, and the caller
// goes on as after a click on "OK".
void ShowMessageBox(const char* text, const char* caption);
