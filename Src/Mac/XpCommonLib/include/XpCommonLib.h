#pragma once

// The library's initialisation entry: called once by a user of the library
// before anything else. Nothing needs initialising.
void XpCommonLibInit();

// Debug hooks: call points without effect.
void _XpTrace(const char* format, ...);
bool _XpFailedPos(const char* expression, const char* file, int line);
void __XpDebugBreak();
