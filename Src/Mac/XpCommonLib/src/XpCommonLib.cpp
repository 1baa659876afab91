#include "XpCommonLib.h"

void XpCommonLibInit() {}

void _XpTrace(const char*, ...) {}

bool _XpFailedPos(const char*, const char*, int) { return true; }

void __XpDebugBreak() {}
