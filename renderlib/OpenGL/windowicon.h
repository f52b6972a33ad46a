#pragma once
// The game window's icon: a texture file of the data folder ("QTEX", RGBA), its largest level
// given to SDL as the window's icon.
struct SDL_Window;

inline constexpr char kWindowIconPath[] = "images/icon.tex";

// False (logged) when the file is missing, damaged or not of RGBA pixels; the window keeps the
// desktop's default icon then.
bool SetWindowIcon(SDL_Window* window, const char* path = kWindowIconPath);
